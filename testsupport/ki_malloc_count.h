// The heap allocations made on the calling thread (malloc, calloc and realloc, the C
// library's own and operator new's among them): ki_malloc_count.cpp, compiled into a
// test program rather than the support library, since in a build without the
// sanitizers it replaces the program's malloc; under a sanitizer, whose allocator
// cannot be replaced, it counts through the sanitizer's allocation hook.
#ifndef KI_MALLOC_COUNT_H
#define KI_MALLOC_COUNT_H

#include <cstdint>

namespace kitest {

// The allocations this thread has made since it began.
std::uint64_t thread_allocations();

}  // namespace kitest

#endif
