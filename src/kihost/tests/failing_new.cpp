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

namespace {
// g_failing: memory has run out, and nothing was given back since.
std::atomic<bool> g_sticky{false}, g_failing{false};
}  // namespace

// A block given back is room again.
void given_back() {
  if (g_failing.load(std::memory_order_relaxed)) g_failing = false;
}

void fail_from(long nth) {
  g_failing = false;
  g_sticky = true;
  countdown = nth;
}

void disarm() {
  countdown = 0;
  g_sticky = g_failing = false;
}

}  // namespace failing_new

namespace {

// The allocator this replacement stands in front of (the sanitizer's, or the C++
// library's), so that every block still goes back to the one that made it.
using NewFunc = void *(*)(std::size_t);
NewFunc next_new(const char *name) { return reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, name)); }
using DeleteFunc = void (*)(void *);
using SizedDeleteFunc = void (*)(void *, std::size_t);
template <typename F> F next_delete(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

void *checked_new(std::size_t n, NewFunc next) {
  using namespace failing_new;
  const bool elsewhere = std::this_thread::get_id() != caller;
  bool fail = (elsewhere && others_fail.load(std::memory_order_relaxed)) || g_failing.load(std::memory_order_relaxed);
  const long left = countdown.load(std::memory_order_relaxed);
  if (left > 0 && countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
    fail = true;
    if (g_sticky.load(std::memory_order_relaxed)) g_failing = true;
  }
  if (fail) {
    thrown.fetch_add(1, std::memory_order_relaxed);
    if (elsewhere) thrown_elsewhere.fetch_add(1, std::memory_order_relaxed);
    // As the library's operator new does: the handler, when there is one, gives memory
    // back (and the use is tried again) or throws.
    if (const std::new_handler handler = std::get_new_handler()) {
      handler();
      return checked_new(n, next);
    }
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
void operator delete(void *p) noexcept {
  static const DeleteFunc next = next_delete<DeleteFunc>("_ZdlPv");
  if (p) failing_new::given_back();
  next(p);
}
void operator delete[](void *p) noexcept {
  static const DeleteFunc next = next_delete<DeleteFunc>("_ZdaPv");
  if (p) failing_new::given_back();
  next(p);
}
void operator delete(void *p, std::size_t n) noexcept {
  static const SizedDeleteFunc next = next_delete<SizedDeleteFunc>("_ZdlPvm");
  if (p) failing_new::given_back();
  next(p, n);
}
void operator delete[](void *p, std::size_t n) noexcept {
  static const SizedDeleteFunc next = next_delete<SizedDeleteFunc>("_ZdaPvm");
  if (p) failing_new::given_back();
  next(p, n);
}
