#include "ki_thread_exit_probe.h"

#include <dlfcn.h>

#include <thread>

namespace {

thread_local int t_registrations = 0;

using Register = int (*)(void (*)(void *), void *, void *);

}  // namespace

// The registration of a thread-local object's destructor, which the compiler calls at
// the object's first use on a thread (and the C++ runtime passes on to the C
// library): counted for the thread, then passed on.
extern "C" int __cxa_thread_atexit(void (*destructor)(void *), void *object, void *dso) {
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
  ++t_registrations;
  return next ? next(destructor, object, dso) : -1;
}

namespace kitest {

int thread_exit_registrations(const std::function<void()> &body, const std::function<void()> &prepare) {
  int counted = 0;
  std::thread([&] {
    if (prepare) prepare();
    const int before = t_registrations;
    body();
    counted = t_registrations - before;
  }).join();
  return counted;
}

}  // namespace kitest
