// Fault injection: per-site counters armed by tests.

#include "ki_fault.hpp"

namespace ki::fault {

namespace detail {
// One bit per site, so should_fail rules out every site with a single test for zero.
std::atomic<unsigned> g_armed_mask{0};
}  // namespace detail

namespace {

struct SiteState {
  std::atomic<std::uint64_t> nth{0};
  std::atomic<bool> sticky{false};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> injected{0};
};

SiteState g_sites[static_cast<unsigned>(Site::count)];

SiteState &state(Site s) { return g_sites[static_cast<unsigned>(s)]; }
unsigned bit(Site s) { return 1u << static_cast<unsigned>(s); }

}  // namespace

void arm(Site site, std::uint64_t nth, bool sticky) {
  if (nth == 0) {
    disarm(site);
    return;
  }
  SiteState &s = state(site);
  // The bit goes down first, so that hit() turns calls away while the counters are reset. It comes
  // back last, with release order, so that a call which sees it also sees the new nth.
  detail::g_armed_mask.fetch_and(~bit(site), std::memory_order_acq_rel);
  s.calls.store(0, std::memory_order_relaxed);
  s.injected.store(0, std::memory_order_relaxed);
  s.sticky.store(sticky, std::memory_order_relaxed);
  s.nth.store(nth, std::memory_order_relaxed);
  detail::g_armed_mask.fetch_or(bit(site), std::memory_order_acq_rel);
}

void disarm(Site site) {
  detail::g_armed_mask.fetch_and(~bit(site), std::memory_order_acq_rel);
  // The counts of calls and failures stay readable until the site is armed again.
  state(site).nth.store(0, std::memory_order_relaxed);
}

void disarm_all() {
  for (unsigned i = 0; i < static_cast<unsigned>(Site::count); ++i) disarm(static_cast<Site>(i));
}

std::uint64_t calls(Site site) { return state(site).calls.load(std::memory_order_relaxed); }

std::uint64_t injected(Site site) { return state(site).injected.load(std::memory_order_relaxed); }

bool detail::hit(Site site) {
  // The mask may be nonzero because of another site; calls of a site that is not armed are not
  // counted.
  if (!(g_armed_mask.load(std::memory_order_acquire) & bit(site))) return false;
  SiteState &s = state(site);
  const std::uint64_t nth = s.nth.load(std::memory_order_relaxed);
  if (nth == 0) return false;
  // fetch_add gives each call its own number, from 1. With nth = 3, calls 1 and 2 pass, call 3
  // fails, and call 4 fails only when sticky.
  const std::uint64_t call = s.calls.fetch_add(1, std::memory_order_relaxed) + 1;
  const bool fail = call == nth || (call > nth && s.sticky.load(std::memory_order_relaxed));
  if (fail) s.injected.fetch_add(1, std::memory_order_relaxed);
  return fail;
}

}  // namespace ki::fault
