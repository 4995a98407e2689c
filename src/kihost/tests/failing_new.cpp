// The test binary's operator new (failing_new.hpp).
#include "failing_new.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <new>

namespace failing_new {

std::atomic<long> countdown{0};
std::atomic<bool> others_fail{false};
std::atomic<long> thrown{0}, thrown_elsewhere{0};
std::thread::id caller;

}  // namespace failing_new

namespace {

// The allocator this replacement stands in front of (the sanitizer's, or the C++
// library's), so that every block still goes back to the one that made it.
using NewFunc = void *(*)(std::size_t);
NewFunc next_new(const char *name) { return reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, name)); }

void *checked_new(std::size_t n, NewFunc next) {
  using namespace failing_new;
  const bool elsewhere = std::this_thread::get_id() != caller;
  const long left = countdown.load(std::memory_order_relaxed);
  if ((left > 0 && countdown.fetch_sub(1, std::memory_order_relaxed) == 1) ||
      (elsewhere && others_fail.load(std::memory_order_relaxed))) {
    thrown.fetch_add(1, std::memory_order_relaxed);
    if (elsewhere) thrown_elsewhere.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  return next(n);
}

}  // namespace

void *operator new(std::size_t n) {
  static const NewFunc next = next_new("_Znwm");
  return checked_new(n, next);
}
void *operator new[](std::size_t n) {
  static const NewFunc next = next_new("_Znam");
  return checked_new(n, next);
}
