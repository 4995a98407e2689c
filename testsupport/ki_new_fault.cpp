/*
 * Replaces the program's global operator new and delete with malloc and free plus a fault that can
 * be armed. The replaced forms of new ask fails() first, which counts the call and compares it
 * with the armed number. The state is global, so calls from all threads share one count.
 */
#include "ki_new_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_from{0};   // 0: off
std::atomic<std::uint64_t> g_calls{0};
std::atomic<bool> g_once{false};         // only the armed call fails

// Calls are counted only while armed. Armed with 3, calls 1 and 2 succeed and call 3 fails; call 4
// fails too unless g_once is set.
bool fails() {
  const std::uint64_t from = g_from.load(std::memory_order_relaxed);
  if (from == 0) [[likely]]
    return false;
  const std::uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  return g_once.load(std::memory_order_relaxed) ? call == from : call >= from;
}

void *allocate(std::size_t size) {
  if (fails()) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for a shortage, so at least one byte is requested.
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void *allocate_or_null(std::size_t size) noexcept {
  if (fails()) return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

namespace kitest {

namespace {

void arm(std::uint64_t nth, bool once) {
  g_from.store(0, std::memory_order_relaxed);
  g_calls.store(0, std::memory_order_relaxed);
  g_once.store(once, std::memory_order_relaxed);
  // The number goes in last because a nonzero g_from is what switches counting on.
  g_from.store(nth, std::memory_order_relaxed);
}

}  // namespace

void fail_new_from(std::uint64_t nth) { arm(nth, false); }
void fail_new_at(std::uint64_t nth) { arm(nth, true); }

// Answers 0 after disarming, since that resets the count as well.
std::uint64_t new_calls() { return g_calls.load(std::memory_order_relaxed); }

}  // namespace kitest

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate_or_null(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate_or_null(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
