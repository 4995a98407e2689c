// A session's radiosity data in text archives: the "RadiosityState" element inside
// the session's element, its attributes the data's state and its only child the
// radiosity module's solution element, which writes the session's solution from the
// module or from the session's temporary file and reads it back into that file.

#include <cstdio>

#include "kiksaio.h"
#include "ki_support.hpp"
#include "radiosity/sn_radio_ids.h"
#include "radiosity/sn_radio.h"
#include "sessions/sn_session.h"

namespace {

constexpr KtNat32 kTagState = 0x170064u, kTagSolution = 0x60002u;
enum StateAttr : KtNat32 { kPhase = 1, kMode = 2, kShadows = 3, kFlags = 4, kConvergence = 5, kLimits = 6 };

constexpr KtNameValue kModeNames[] = {{"KI_RADIOSITY_REF_MODE_NONE", 0},
                                      {"KI_RADIOSITY_REF_MODE_TYPICAL", 1},
                                      {"KI_RADIOSITY_REF_MODE_QUALITY", 2},
                                      {"KI_RADIOSITY_REF_MODE_VIRTUAL_WORLD", 3},
                                      {"KI_RADIOSITY_REF_MODE_LIGHTING_DESIGN", 4},
                                      {"KI_RADIOSITY_REF_MODE_FAST", 5},
                                      {nullptr, 0}};

_data enum_value(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

KtStatus set_solution_file(FILE *file) {
  _data d = ki::data_ptr(file);
  return KiControlSet(snradio::kSolutionFile, &d);
}

KtStatus state_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *d = static_cast<KtRadiosityData *>(object);
  if (!d || !snradio::calls().save) return kSnBad;
  ks_sn_session_output_message(nullptr, "Saving rdata data: 0x%p\n", object);
  _data phase = ki::data_int32(d->phase), mode = enum_value(0), shadows = ki::data_bool(d->overridden_shadows ? 1 : 0);
  _data flags = ki::data_nat32(d->int_flags), convergence = ki::data_float(d->convergence);
  _data limits = ki::data_none();
  limits.type = KI_TYPE_FLOAT_ARRAY;
  limits.value.array.count = 3;
  limits.value.array.elements = d->phase_limit;
  KtStatus st = KsKSAAttributeAdd(a, kPhase, &phase, 0);
  st |= KsKSAAttributeAdd(a, kMode, &mode, 0);
  st |= KsKSAAttributeAdd(a, kShadows, &shadows, 0);
  st |= KsKSAAttributeAdd(a, kFlags, &flags, 0);
  st |= KsKSAAttributeAdd(a, kConvergence, &convergence, 0);
  st |= KsKSAAttributeAdd(a, kLimits, &limits, 0);
  st |= KsKSAWriteStartElement(w, kTagState, a);
  if (KI_FAILED(st)) return st;
  FILE *file = nullptr;
  if (const KtStatus s = snradio::stream_file(d, true, &file); KI_FAILED(s)) return st | s;
  if (file) std::fflush(file);
  // Without a file the solution element writes the module's own solution.
  st |= KsKSAInterpreterWrite(kTagSolution | KI_KSA_WRITE_NULL, w, 0, 0, file);
  return st | KsKSAWriteEndElement(w, kTagState);
}

// Fills the enclosing session's data as the element starts, and points the radiosity
// module at the file its solution element is to fill. Every attribute is checked
// before any of the data changes.
KtStatus state_pre_read(KcTagStackElement *e) {
  KtSnSession *s = sn_session_ksa_being_read(KsKSAReadStackGetPrev(e));
  if (!s) return kSnBad;
  KtRadiosityData *d = &s->radiosity_data;
  const _data *phase = KsKSAReadStackGetAttribute(e, kPhase, 1);
  const _data *shadows = KsKSAReadStackGetAttribute(e, kShadows, 1);
  const _data *flags = KsKSAReadStackGetAttribute(e, kFlags, 1);
  const _data *convergence = KsKSAReadStackGetAttribute(e, kConvergence, 1);
  const _data *limits = KsKSAReadStackGetAttribute(e, kLimits, 1);
  if (!phase || !shadows || !flags || !convergence || !limits) return 2;
  const auto *stored = static_cast<const KtFloat *>(limits->value.array.elements);
  if (limits->type != KI_TYPE_FLOAT_ARRAY || limits->value.array.count < 3 || !stored) return 2;
  FILE *file = nullptr;
  const KtStatus st = snradio::stream_file(d, false, &file);
  if (KI_FAILED(st)) return st;
  d->phase = phase->value.int32;
  d->overridden_shadows = shadows->value.boolean ? 1 : 0;
  d->int_flags = flags->value.nat32;
  d->convergence = convergence->value.flt;
  for (int i = 0; i < 3; ++i) {
    d->phase_limit[i] = stored[i];
    d->phase_fraction[i] = d->convergence > 0 ? d->phase_limit[i] / d->convergence : 0.0f;
  }
  if (const KtStatus c = set_solution_file(file); KI_FAILED(c)) return c;
  // The element's read takes the file back from the module.
  KsKSAReadStackSetData(e, d);
  return st;
}

// The module keeps no file of a session once its solution element has been read: the
// session may close the file at any time afterwards.
KtStatus state_read(KcTagStackElement *e, KtNat32) {
  if (KsKSAReadStackGetData(e)) {
    KsKSAReadStackSetData(e, nullptr);
    set_solution_file(nullptr);
  }
  return 0;
}

}  // namespace

KtStatus ks_sn_radio_declare_ksa_interpreters(void) {
  if (KsKSAInterpreterGet(kTagState)) return 0;  // declared by an earlier start
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTagState, "RadiosityState", 0, state_pre_read, state_read, state_write,
                                            nullptr, nullptr, nullptr, nullptr);
  if (!t) return kSnNoMemory;
  const _data no_mode = enum_value(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kPhase, "phase", KI_TYPE_INT32, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kMode, "mode", KI_TYPE_ENUM, 0, &no_mode);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kShadows, "overridden_shadows", KI_TYPE_BOOLEAN, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kFlags, "int_flags", KI_TYPE_NAT32, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kConvergence, "convergence", KI_TYPE_FLOAT, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(t, kLimits, "phase_limit", KI_TYPE_FLOAT_ARRAY, 0, nullptr);
  st |= KsKSAInterpreterDefineEnumerationByObject(t, kMode, kModeNames);
  st |= KsKSAInterpreterAssignChildByObject(t, kTagSolution);
  return KI_FAILED(st) ? kSnNoMemory : 0;
}
