/*
 * Passes interpreter calls to the handler now installed; each scope swaps its own in and restores
 * the previous one when it ends, so scopes can nest.
 */
#include "db_interp.h"

#include <utility>

namespace {
dbtest::InterpHandler &handler() {
  static dbtest::InterpHandler h;
  return h;
}
}  // namespace

extern "C" KtStatus KiRunTimeInterpCallFunction(void *code, KtNat32 kind, _data *arguments, _data *result) {
  return handler() ? handler()(code, kind, arguments, result) : 0;
}

namespace dbtest {

InterpScope::InterpScope(InterpHandler h) : previous_(std::exchange(handler(), std::move(h))) {}
InterpScope::~InterpScope() { handler() = std::move(previous_); }

}  // namespace dbtest
