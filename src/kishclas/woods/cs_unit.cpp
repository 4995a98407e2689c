// What every shader unit of the classic library shares (cs_unit.h).

#include "cs_unit.h"

#include "ki_kernel.h"

namespace cs::unit {

void complain(KtNat32 message) {
  KiDiagnosticBegin(KI_STATUS_BAD_ARG, message, kArgumentDiagnostics);
  KiDiagnosticEnd();
}

KtStatus set_pattern_arg(_KtPattern *p, KtNat32 index, KtType type, const _data &value) {
  _data v = value;
  v.type = type;
  return KiPatternSetArg(p, index, &v);
}

}  // namespace cs::unit
