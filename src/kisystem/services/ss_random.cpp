// Random numbers: the 48-bit linear congruential generator of the drand48 family,
// x = (0x5DEECE66D x + 0xB) mod 2^48, seeded as srand48 seeds it; a draw steps the
// state and takes its top 31 bits, as lrand48 does.
//
// The system's generator is shared by every thread. Its current state is one
// atomic word stepped by compare-and-swap, so concurrent draws never lose or
// repeat a step and need no lock; the states saved by KiRandomPush form a stack
// under a lock. Private generators are plain records used by one thread at a time.
// Saved states are items of free list 0x10003, made by the system's second start
// (one saved before that comes from the heap). Private generators come from the
// heap, so that one may outlive the system's own states.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kimemman.h"
#include "ki_freelist.h"
#include "ki_numeric.h"
#include "ss_internal.h"

struct _KtRandomGenerator {
  _KtRandomGenerator *next;  // the state below, on the stack of saved states
  std::uint64_t x;           // the 48-bit state
  KtBoolean from_heap;       // the record came from KiAllocate, not from the free list
};

namespace {

using RandomState = _KtRandomGenerator;

constexpr std::uint64_t kMultiplier = 0x5DEECE66Dull;
constexpr std::uint64_t kIncrement = 0xBull;
constexpr std::uint64_t kMask = (1ull << 48) - 1;
constexpr std::uint64_t kSeedLow = 0x330Eull;

constexpr std::uint64_t seeded(KtInt32 seed) {
  return (static_cast<std::uint64_t>(static_cast<KtNat32>(seed)) << 16) | kSeedLow;
}
constexpr std::uint64_t step(std::uint64_t x) { return (kMultiplier * x + kIncrement) & kMask; }
constexpr KtInt32 top_bits(std::uint64_t x) { return static_cast<KtInt32>(x >> 17); }
// Single precision throughout: a value close to 2^31 rounds to 2^31, giving 1.0.
inline KtFloat to_float(KtInt32 bits) { return static_cast<KtFloat>(bits) * (1.0f / 2147483648.0f); }
// A decimal constant just below 2^-31 keeps the result below 1.
inline KtDouble to_double(KtInt32 bits) { return static_cast<KtDouble>(bits) * 4.656612873e-10; }

// The current state of the system's generator, on a cache line of its own.
struct alignas(64) Current {
  std::atomic<std::uint64_t> x{seeded(1)};
};
Current g_current;

std::mutex g_stack_lock;           // the saved states; push, pop and the layer steps
RandomState *g_saved = nullptr;    // the state below the current one, under g_stack_lock
std::atomic<KtFreeList> g_states{nullptr};

inline KtInt32 draw_shared() {
  std::uint64_t x = g_current.x.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    next = step(x);
  } while (!g_current.x.compare_exchange_weak(x, next, std::memory_order_relaxed,
                                              std::memory_order_relaxed));
  return top_bits(next);
}

inline KtInt32 draw_private(RandomState *g) {
  g->x = step(g->x);
  return top_bits(g->x);
}

RandomState *state_new() {
  if (KtFreeList list = g_states.load(std::memory_order_acquire)) {
    auto *s = static_cast<RandomState *>(KiFreeListAllocate(list));
    if (s) s->from_heap = 0;
    return s;
  }
  auto *s = static_cast<RandomState *>(KiAllocate(sizeof(RandomState)));
  if (s) s->from_heap = 1;
  return s;
}

void state_free(RandomState *s) {
  if (s->from_heap) {
    KiDeallocate(s);
  } else if (KtFreeList list = g_states.load(std::memory_order_acquire)) {
    KiFreeListDeallocate(list, s);
  }  // else the list has gone, and the item with its pages
}

// ---- the simple table: values of KiRandomFloat drawn in advance -----------------------------

struct SimpleTable {
  KtInt32 size;
  KtFloat *entries;  // follows the header in the same block
};

std::atomic<SimpleTable *> g_table{nullptr};
std::atomic<KtInt32> g_table_index{0};

// Gives back every saved state (g_stack_lock held).
void saved_free_all() {
  while (RandomState *s = g_saved) {
    g_saved = s->next;
    state_free(s);
  }
}

SimpleTable *table_new(KtInt32 size) {
  const std::size_t bytes = sizeof(SimpleTable) + static_cast<std::size_t>(size) * sizeof(KtFloat);
  if (bytes > 0xFFFFFFFFu) return nullptr;
  auto *t = static_cast<SimpleTable *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!t) return nullptr;
  t->size = size;
  t->entries = reinterpret_cast<KtFloat *>(t + 1);
  return t;
}

}  // namespace

/* ---- layer functions of module 1 ----------------------------------------------------------- */

KtStatus ks_ss_random_start(void) {
  if (g_states.load(std::memory_order_acquire)) return 0;
  KtFreeList list = KiFreeListCreate(KI_FREELIST_RANDOM_STATE, sizeof(RandomState));
  if (!list) return KI_STATUS_NO_MEMORY;
  {
    std::lock_guard<std::mutex> hold(g_stack_lock);
    // States saved before the start came from the heap: they are given back.
    saved_free_all();
    g_current.x.store(seeded(1), std::memory_order_relaxed);
    g_states.store(list, std::memory_order_release);
  }
  return KiSimpleRandomFloatInitialise(KI_SIMPLE_RANDOM_START_SIZE);
}

KtStatus ks_ss_random_terminate(void) {
  {
    std::lock_guard<std::mutex> hold(g_stack_lock);
    saved_free_all();
  }
  g_table_index.store(0, std::memory_order_relaxed);
  if (SimpleTable *t = g_table.exchange(nullptr, std::memory_order_acq_rel)) KiDeallocate(t);
  KtFreeList list = g_states.exchange(nullptr, std::memory_order_acq_rel);
  g_current.x.store(seeded(1), std::memory_order_relaxed);
  return list ? KiFreeListDestroy(list) : 0;
}

/* ---- the system's generator -------------------------------------------------------------- */

KI_API KtStatus KiRandomInitialise(KtInt32 seed) {
  g_current.x.store(seeded(seed), std::memory_order_relaxed);
  return 0;
}

KI_API KtStatus KiRandomPush(void) {
  std::lock_guard<std::mutex> hold(g_stack_lock);
  RandomState *s = state_new();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->x = g_current.x.load(std::memory_order_relaxed);
  s->next = g_saved;
  g_saved = s;
  return 0;
}

KI_API KtStatus KiRandomPop(void) {
  std::lock_guard<std::mutex> hold(g_stack_lock);
  RandomState *s = g_saved;
  if (!s) return KI_STATUS_BAD_ARG;  // the last state stays
  g_current.x.store(s->x, std::memory_order_relaxed);
  g_saved = s->next;
  state_free(s);
  return 0;
}

KI_API KtInt32 KiRandomInt32(void) { return draw_shared(); }
KI_API KtFloat KiRandomFloat(void) { return to_float(draw_shared()); }
KI_API KtDouble KiRandomDouble(void) { return to_double(draw_shared()); }

/* ---- the simple table ----------------------------------------------------------------------- */

KI_API KtStatus KiSimpleRandomFloatInitialise(KtInt32 count) {
  if (count <= 0) return 0;
  SimpleTable *t = table_new(count);
  if (!t) return KI_STATUS_NO_MEMORY;
  for (KtInt32 i = 0; i < count; ++i) t->entries[i] = KiRandomFloat();
  g_table_index.store(0, std::memory_order_relaxed);
  if (SimpleTable *old = g_table.exchange(t, std::memory_order_acq_rel)) KiDeallocate(old);
  return 0;
}

KI_API KtFloat KiSimpleRandomFloat(void) {
  const SimpleTable *t = g_table.load(std::memory_order_acquire);
  if (!t) return 0.0f;
  // Threads may race on the index; it is kept inside the table either way.
  const KtInt32 i = g_table_index.load(std::memory_order_relaxed);
  if (i < 0 || i >= t->size) {
    g_table_index.store(0, std::memory_order_relaxed);
    return t->entries[0];
  }
  g_table_index.store(i + 1, std::memory_order_relaxed);
  return t->entries[i];
}

KI_API KtStatus KiSimpleRandomFloatReset(void) {
  const KtFloat r = KiRandomFloat();
  const SimpleTable *t = g_table.load(std::memory_order_acquire);
  // r may be exactly 1: the index is then the size, and the next value is entry 0.
  g_table_index.store(t ? static_cast<KtInt32>(static_cast<KtFloat>(t->size) * r) : 0,
                      std::memory_order_relaxed);
  return 0;
}

KI_API KtStatus KiSimpleRandomFloatTerminate(void) { return 0; }

/* ---- private generators ---------------------------------------------------------------------- */

namespace {

RandomState *generator_new(std::uint64_t x) {
  auto *g = static_cast<RandomState *>(KiAllocate(sizeof(RandomState)));
  if (g) *g = {nullptr, x, 1};
  return g;
}

}  // namespace

KI_API KtRandomGenerator KiRandomGeneratorCreate(void) { return generator_new(0); }

KI_API KtStatus KiRandomGeneratorInitialise(KtInt32 seed, KtRandomGenerator generator) {
  if (!generator) return KI_STATUS_BAD_ARG;
  generator->x = seeded(seed);
  return 0;
}

KI_API KtRandomGenerator KiRandomGeneratorCopy(KtRandomGenerator generator) {
  return generator ? generator_new(generator->x) : nullptr;
}

KI_API KtStatus KiRandomGeneratorDestroy(KtRandomGenerator generator) {
  if (generator) KiDeallocate(generator);
  return 0;
}

KI_API KtFloat KiRandomGeneratorFloat(KtRandomGenerator generator) {
  return generator ? to_float(draw_private(generator)) : 0.0f;
}

KI_API KtDouble KiRandomGeneratorDouble(KtRandomGenerator generator) {
  return generator ? to_double(draw_private(generator)) : 0.0;
}
