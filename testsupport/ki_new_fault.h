// Running out of memory in the standard library: ki_new_fault.cpp, compiled into a test
// program (not the support library, whose members are linked as they are needed),
// replaces the program's global operator new, which fails (std::bad_alloc, or null
// for the nothrow forms) from the armed call on while armed, as under a memory limit.
#ifndef KI_NEW_FAULT_H
#define KI_NEW_FAULT_H

#include <cstdint>

namespace kitest {

// From the `nth` call of operator new on (counted from now, 1 = the next one) every
// call fails; 0 disarms.
void fail_new_from(std::uint64_t nth);
// The `nth` call of operator new from now fails, and only that one (a moment's
// shortage that the next allocation is over); 0 disarms.
void fail_new_at(std::uint64_t nth);
// The calls of operator new since it was last armed.
std::uint64_t new_calls();

}  // namespace kitest

#endif
