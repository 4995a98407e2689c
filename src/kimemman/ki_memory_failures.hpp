/*
 * ki_memory_failures.hpp - the allocations that found no memory, counted since the
 * process started: the memory module's (the reserve given up and the heap asked
 * again) and the threads whose stacks found no room, for a host that names the want
 * of memory behind a failure its callers answer with a status alone. Not part of the
 * call interface (the host links the modules statically).
 */
#ifndef KI_MEMORY_FAILURES_HPP
#define KI_MEMORY_FAILURES_HPP

#include <cstdint>

namespace ki::memory {

void count_failure();
std::uint64_t failed_allocations();

}  // namespace ki::memory

#endif /* KI_MEMORY_FAILURES_HPP */
