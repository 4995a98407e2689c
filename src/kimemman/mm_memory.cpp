// Memory allocation: the C heap with a reserve block given up to retry one
// failed allocation, an optional exhaustion report in the system status word,
// and the memory dump.
//
// The state lives in static storage and is marked existing or not, so that a
// late allocation on another thread never touches freed memory. The hot path
// of KiAllocate is one atomic load and the heap call.

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "kimemman.h"
#include "mm_internal.h"

namespace {

struct MemoryState {
  std::atomic<void *> reserve{nullptr};
  std::atomic<bool> report_exhaustion{false};
  std::atomic<KtNat32> reserve_size{0};
  KsMmTrackedBlock *tracked = nullptr;  // nothing adds tracked blocks yet
  std::atomic<void *> break_point{nullptr};
};

// What an exhausted allocation ORs into the system status word when the report is on:
// a warning with the interrupted condition, so that the work in progress stops.
constexpr KtStatus kExhaustedReport = KI_STATUS_WARNING | KI_STATUS_INTERRUPTED | 0x4u;

MemoryState g_state;
std::atomic<bool> g_exists{false};
std::atomic<std::uint64_t> g_failed{0};  // outlives the state: a count for the process
std::mutex g_state_lock;  // creation and destruction of the state

inline bool ensure_state() {
  if (g_exists.load(std::memory_order_acquire)) [[likely]]
    return true;
  return ks_mm_state_create() == 0;
}

}  // namespace

/* ---- the memory state ------------------------------------------------------------ */

KtStatus ks_mm_state_create(void) {
  std::lock_guard<std::mutex> hold(g_state_lock);
  if (g_exists.load(std::memory_order_relaxed)) return 0;
  g_state.reserve.store(nullptr, std::memory_order_relaxed);
  g_state.reserve_size.store(0, std::memory_order_relaxed);
  g_state.report_exhaustion.store(false, std::memory_order_relaxed);
  g_state.tracked = nullptr;
  g_state.break_point.store(nullptr, std::memory_order_relaxed);
  g_exists.store(true, std::memory_order_release);
  return 0;
}

KtStatus ks_mm_state_destroy(void) {
  std::lock_guard<std::mutex> hold(g_state_lock);
  if (!g_exists.load(std::memory_order_relaxed)) return 0;
  g_exists.store(false, std::memory_order_release);
  std::free(g_state.reserve.exchange(nullptr));
  g_state.reserve_size.store(0, std::memory_order_relaxed);
  g_state.report_exhaustion.store(false, std::memory_order_relaxed);
  g_state.tracked = nullptr;
  g_state.break_point.store(nullptr, std::memory_order_relaxed);
  return 0;
}

bool ks_mm_state_exists(void) { return g_exists.load(std::memory_order_acquire); }

KtStatus ks_mm_reserve_hold(KtNat32 size) {
  if (!ensure_state()) return KI_STATUS_NO_MEMORY;
  void *block = std::malloc(size ? size : 1);
  if (!block) return KI_STATUS_NO_MEMORY;
  std::free(g_state.reserve.exchange(block));
  g_state.reserve_size.store(size, std::memory_order_relaxed);
  return 0;
}

KtNat32 ks_mm_reserve_size(void) {
  return ks_mm_state_exists() ? g_state.reserve_size.load(std::memory_order_relaxed) : 0;
}

void ks_mm_report_exhaustion_set(bool report) {
  if (ensure_state()) g_state.report_exhaustion.store(report, std::memory_order_relaxed);
}

bool ks_mm_reserve_release(void) {
  if (!ks_mm_state_exists()) return false;
  void *reserve = g_state.reserve.exchange(nullptr);
  if (!reserve) return false;
  g_state.reserve_size.store(0, std::memory_order_relaxed);
  std::free(reserve);
  return true;
}

void ks_mm_exhausted(void) {
  if (ks_mm_state_exists() && g_state.report_exhaustion.load(std::memory_order_relaxed))
    KsSystemStatusOr(kExhaustedReport);
}

void ki::memory::count_failure() { g_failed.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t ki::memory::failed_allocations() { return g_failed.load(std::memory_order_relaxed); }

/* ---- allocation -------------------------------------------------------------------- */

KI_API void *KiAllocate(KtNat32 size) {
  if (!ensure_state()) [[unlikely]]
    return nullptr;
  if (ki::fault::should_fail(ki::fault::Site::allocate)) [[unlikely]]
    return nullptr;
  return ks_mm_attempt([size] { return std::malloc(size); });
}

KI_API void *KiReallocate(void *block, KtNat32 size) {
  // A size of 0 keeps a (minimal) block: the C library would free the block and
  // answer null, which callers take for a failure that left the block alive.
  const size_t bytes = size ? size : 1;
  if (ki::fault::should_fail(ki::fault::Site::allocate)) [[unlikely]]
    return nullptr;
  return ks_mm_attempt([block, bytes] { return std::realloc(block, bytes); });
}

KI_API KtStatus KiDeallocate(void *block) {
  std::free(block);
  return 0;
}

KI_API void *KiAllocateDebug(KtNat32 size) { return KiAllocate(size); }

KI_API void *KiReallocateDebug(void *block, KtNat32 size) { return KiReallocate(block, size); }

KI_API KtStatus KiDeallocateDebug(void *block) { return KiDeallocate(block); }

KI_API KtStatus KiMemoryBlockChangeClass(void *, KtNat32) { return 0; }

KI_API KtStatus KiMemoryBlockChangeIdentity(void *, KtNat32) { return 0; }

KI_API KtStatus KiMemoryVerifyHeap(void) { return 0; }

KI_API KtStatus KiMemoryBreakPoint(void *address) {
  if (!address) return KI_COND_BAD_ARG;
  if (!ensure_state()) return KI_STATUS_NO_MEMORY;
  g_state.break_point.store(address, std::memory_order_relaxed);
  return 0;
}

/* ---- memory dump --------------------------------------------------------------------- */

void ks_mm_dump(KtNat32 since, const KsMmTrackedBlock *head, FILE *stream) {
  if (!stream) stream = stderr;
  std::fputs("address, alloc no, bytes, class, file, line\n", stream);
  for (const KsMmTrackedBlock *b = head; b; b = b->next) {
    if (b->number <= since) continue;
    std::fprintf(stream, "0x%016" PRIxPTR ", %d, %d, %d, %s, %d\n",
                 reinterpret_cast<uintptr_t>(b->address), int(b->number), int(b->size),
                 int(b->block_class), b->file ? b->file : "(Unknown)", b->file ? int(b->line) : 0);
  }
}

KI_API KtStatus KiMemoryDumpSince(KtNat32 since, FILE *stream) {
  if (!ks_mm_state_exists()) return KI_COND_BAD_ARG;
  ks_mm_dump(since, g_state.tracked, stream);
  return 0;
}
