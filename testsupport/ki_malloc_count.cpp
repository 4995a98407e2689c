#include "ki_malloc_count.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KI_COUNT_THROUGH_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KI_COUNT_THROUGH_HOOK 1
#endif
#endif

namespace {

// The program's own thread-local storage (no library's loaded later): reading it takes
// no allocation, also from within malloc.
thread_local std::uint64_t t_allocations = 0;

}  // namespace

#if defined(KI_COUNT_THROUGH_HOOK)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                                         void (*)(const volatile void *));

namespace {

void on_allocation(const volatile void *, std::size_t) { ++t_allocations; }
void on_free(const volatile void *) {}
[[maybe_unused]] const int g_hooked = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free);

}  // namespace

#else

// The C library's own entry points, which its malloc, calloc and realloc are: counted
// here and passed on. What they give back is freed by the library's free as ever.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);

void *malloc(std::size_t size) noexcept {
  ++t_allocations;
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) noexcept {
  ++t_allocations;
  return __libc_calloc(count, size);
}
void *realloc(void *block, std::size_t size) noexcept {
  ++t_allocations;
  return __libc_realloc(block, size);
}
}

#endif

namespace kitest {

std::uint64_t thread_allocations() { return t_allocations; }

}  // namespace kitest
