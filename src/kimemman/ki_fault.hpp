/*
 * ki_fault.hpp - fault injection for tests: makes the Nth allocation, free-list
 * record, thread creation or model file read from now fail, or every one from the Nth on. Off unless a test arms
 * it; when off a site costs one relaxed load and a predictable branch. Not part
 * of the call interface (module code and tests link it statically).
 */
#ifndef KI_FAULT_HPP
#define KI_FAULT_HPP

#include <atomic>
#include <cstdint>

namespace ki::fault {

enum class Site : unsigned {
  allocate = 0,      // KiAllocate and KiReallocate
  thread_create = 1, // KiThreadCreate
  free_list = 2,     // KiFreeListAllocate: a record, even where its page has room
  file_read = 3,     // a read of a model file's bytes (the host's ModelFile)
  count
};

/* Arms `site`: the `nth` call from now fails (1 = the next one); with `sticky`
 * every later call fails as well. nth = 0 disarms the site. Counting is
 * process-wide and atomic (calls on any thread count). */
void arm(Site site, std::uint64_t nth, bool sticky = false);
void disarm(Site site);
void disarm_all();
/* Calls of `site` counted since it was last armed. */
std::uint64_t calls(Site site);
/* Failures injected at `site` since it was last armed. */
std::uint64_t injected(Site site);

namespace detail {
extern std::atomic<unsigned> g_armed_mask;
bool hit(Site site);
}  // namespace detail

/* At an injection site: true when this call must fail. */
inline bool should_fail(Site site) {
  if (detail::g_armed_mask.load(std::memory_order_relaxed) == 0) [[likely]]
    return false;
  return detail::hit(site);
}

/* Arms a site for a scope and disarms it at the end. */
class Scope {
 public:
  Scope(Site site, std::uint64_t nth, bool sticky = false) : site_(site) { arm(site, nth, sticky); }
  ~Scope() { disarm(site_); }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;

 private:
  Site site_;
};

/* Runs `body` once with the `n`th call of `site` failing, for n = 1, 2, ...,
 * until a run sees fewer than n calls (every call site has been failed once).
 * `body` gets n and must leave no state behind between runs. Answers the
 * number of runs in which a failure was injected. */
template <typename Body> std::uint64_t each_failure(Site site, Body &&body, std::uint64_t limit = 100000) {
  std::uint64_t n = 1;
  for (; n <= limit; ++n) {
    arm(site, n);
    body(n);
    const bool reached = injected(site) > 0;
    disarm(site);
    if (!reached) break;
  }
  return n - 1;
}

}  // namespace ki::fault

#endif /* KI_FAULT_HPP */
