/*
 * ki_context.hpp - the thread-context call-backs of a module whose context record
 * is copied byte for byte: a thread's copy shares whatever the master record points
 * to, and only the master's `master` word is set. For module code only.
 */
#ifndef KI_CONTEXT_HPP
#define KI_CONTEXT_HPP

#include <cstring>

#include "ki_kernel.h"
#include "kimemman.h"

namespace ki {

template <typename Context>
struct PlainContext {
  // A thread's copy of the master record; no memory leaves *entry null.
  static KtStatus copy(void *master, void **entry) {
    auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
    if (!c) {
      *entry = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
    std::memcpy(static_cast<void *>(c), master, sizeof *c);
    c->master = 0;
    *entry = c;
    return 0;
  }
  // Frees a thread's copy; the master record is left to its module.
  static KtStatus remove(void *context) {
    auto *c = static_cast<Context *>(context);
    if (!c || c->master) return 0;
    return KiDeallocate(c);
  }
  static KtStatus update(void *) { return 0; }
};

}  // namespace ki

#endif /* KI_CONTEXT_HPP */
