// The plug-in module's run-time interpreter (KiRunTimeInterpCallFunction) as the
// shader database's tests see it: one definition for the whole test program, calls
// handed to the handler a test installs for its scope; without one a call answers 0.
#ifndef KI_DB_INTERP_H
#define KI_DB_INTERP_H

#include <functional>

#include "ki_types.h"

namespace dbtest {

using InterpHandler = std::function<KtStatus(void *code, KtNat32 kind, _data *arguments, _data *result)>;

class InterpScope {
 public:
  explicit InterpScope(InterpHandler handler);
  ~InterpScope();
  InterpScope(const InterpScope &) = delete;
  InterpScope &operator=(const InterpScope &) = delete;

 private:
  InterpHandler previous_;
};

}  // namespace dbtest

#endif
