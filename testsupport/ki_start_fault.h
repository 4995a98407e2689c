// Module start-up when memory runs out: a module's initialise run with each of its
// allocations failing in turn.
#ifndef KI_TEST_START_FAULT_H
#define KI_TEST_START_FAULT_H

#include <cstdint>
#include <functional>

#include "ki_kernel.h"

namespace kitest {

// For each allocation of the start that initialises `entry`'s module (with the
// kernel, the memory module and the modules `before` installs already up): that
// allocation fails; a failed start leaves the module uninitialised and the next
// start initialises it; termination gives everything back. `after` runs with the
// module up again, before the termination, given the allocation's number. Answers
// the number of starts that met a failure. GoogleTest expectations report what goes
// wrong.
std::uint64_t each_start_failure(KtModuleEntry entry, const std::function<void()> &before = {},
                                 const std::function<void(std::uint64_t)> &after = {});

// True when the leak checker of a sanitised build finds unreachable blocks now.
bool leaks_found();

}  // namespace kitest

#endif
