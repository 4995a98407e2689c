// Fast square roots, the heap sort and address marshalling.

#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ki_freelist.h"
#include "ki_numeric.h"
#include "ss_internal.h"

/* ---- fast roots -----------------------------------------------------------------------------
 * Both roots are looked up: the argument in single precision, its 8 exponent bits
 * choose an exponent word and its top 12 mantissa bits the mantissa of the root of
 * the bottom of that mantissa interval, in [0.5, 1) for an even exponent and [1, 2)
 * for an odd one (relative error below 2^-12). The tables are made by the compiler.
 *
 * Both ignore the sign, and give a tiny positive root of 0 (the reciprocal a large
 * finite one), so that a zero vector normalised with them stays zero. */

namespace {

constexpr unsigned kRootBits = 12;                        // mantissa bits of the index
constexpr unsigned kRootShift = 23 - kRootBits;           // 11
constexpr unsigned kRootEntries = 1u << kRootBits;        // 4096 per exponent parity

struct RootTables {
  std::uint32_t exponent[256];
  std::uint32_t mantissa[2][kRootEntries];  // [0]: arguments in [0.5, 1), [1]: in [1, 2)
};

// The exactly rounded root of a positive normal float, in a constant expression (not
// every compiler folds __builtin_sqrtf): Newton's steps in double, then the float whose
// rounding interval holds the root. The midpoints have 25 bits, so their squares are
// exact in double, and a root never falls on one.
constexpr float constant_sqrtf(float v) {
  double r = v > 1.0f ? v : 1.0;
  for (int k = 0; k < 6; ++k) r = 0.5 * (r + v / r);
  float q = static_cast<float>(r);
  for (;;) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(q);
    const double above = 0.5 * (double(q) + double(std::bit_cast<float>(b + 1)));
    const double below = 0.5 * (double(q) + double(std::bit_cast<float>(b - 1)));
    if (above * above < v) q = std::bit_cast<float>(b + 1);
    else if (below * below > v) q = std::bit_cast<float>(b - 1);
    else return q;
  }
}

// The bottom of mantissa interval i of the arguments in [0.5, 1) (odd 0) or [1, 2).
constexpr float interval_bottom(std::uint32_t odd, std::uint32_t i) {
  return std::bit_cast<float>((odd ? 0x3F800000u : 0x3F000000u) + (i << kRootShift));
}

constexpr RootTables make_root_tables() {
  RootTables t{};
  for (std::uint32_t e = 0; e < 256; ++e) t.exponent[e] = ((e + 127) / 2) << 23;
  for (std::uint32_t odd = 0; odd < 2; ++odd)
    for (std::uint32_t i = 0; i < kRootEntries; ++i)
      t.mantissa[odd][i] = std::bit_cast<std::uint32_t>(constant_sqrtf(interval_bottom(odd, i))) & 0x7FFFFFu;
  return t;
}

constexpr RootTables make_reciprocal_root_tables() {
  RootTables t{};
  for (std::uint32_t e = 0; e < 256; ++e) t.exponent[e] = (254 - (e + 128) / 2) << 23;
  for (std::uint32_t odd = 0; odd < 2; ++odd)
    for (std::uint32_t i = 0; i < kRootEntries; ++i)
      t.mantissa[odd][i] = std::bit_cast<std::uint32_t>(1.0f / constant_sqrtf(interval_bottom(odd, i))) & 0x7FFFFFu;
  return t;
}

constexpr RootTables kRoot = make_root_tables();
constexpr RootTables kReciprocalRoot = make_reciprocal_root_tables();

}  // namespace

// Nothing to build: the tables are constant.
KtStatus ks_ss_fast_roots_initialise(void) { return 0; }
KtStatus ks_ss_fast_roots_terminate(void) { return 0; }

KI_API KtDouble KiSqrtFast(KtDouble x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(x));
  const std::uint32_t e = (bits >> 23) & 0xFFu;
  const std::uint32_t i = (bits >> kRootShift) & (kRootEntries - 1);
  return std::bit_cast<float>(kRoot.exponent[e] | kRoot.mantissa[e & 1u][i]);
}

KI_API KtDouble KiReciprocalSqrtFast(KtDouble x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(x));
  const std::uint32_t e = (bits >> 23) & 0xFFu;
  const std::uint32_t i = (bits >> kRootShift) & (kRootEntries - 1);
  std::uint32_t word = kReciprocalRoot.exponent[e];
  // For an odd exponent the roots of (1, 2) lie below 1: one exponent step down.
  if ((e & 1u) && i) word -= 0x800000u;
  return std::bit_cast<float>(word | kReciprocalRoot.mantissa[e & 1u][i]);
}

/* ---- heap sort -------------------------------------------------------------------------------
 * Elements 1 to count; "precedes (a, b)" means that a may stand above b. The heap is
 * built by sifting each element up, then the top is moved to the end of the shrinking
 * heap until two elements remain, which are put in order last. */

KtStatus ks_ss_sorting_initialise(void) { return 0; }
KtStatus ks_ss_sorting_terminate(void) { return 0; }

KI_API KtStatus KiHeapSort(void **array, KtInt32 count, KtHeapSortFunc precedes) {
  if (count < 2) return 0;
  if (!array || !precedes) return KI_STATUS_BAD_ARG;
  void **a = array;
  const std::int64_t total = count;

  for (std::int64_t i = 2; i <= total; ++i) {
    for (std::int64_t c = i; c > 1;) {
      const std::int64_t p = c / 2;
      if (precedes(a[p], a[c])) break;
      std::swap(a[p], a[c]);
      c = p;
    }
  }

  for (std::int64_t n = total; n > 2;) {
    std::swap(a[1], a[n]);
    --n;
    for (std::int64_t p = 1;;) {
      std::int64_t c = 2 * p;
      if (c > n) break;
      if (c + 1 <= n && precedes(a[c + 1], a[c])) ++c;
      if (!precedes(a[c], a[p])) break;
      std::swap(a[p], a[c]);
      p = c;
    }
  }

  if (!precedes(a[2], a[1])) std::swap(a[1], a[2]);
  return 0;
}

/* ---- marshalling --------------------------------------------------------------------------
 * Ids that stand for addresses in recorded calls. Nothing switches the mapping of
 * addresses to small ids on, so an address's id is the address itself (cut to the
 * 32 bits that the recorded forms hold). The records of that mapping (a tree of
 * leaves of four {address, id} pairs and branches of four children) would come from
 * the two lists made at the second start. */

namespace {

constexpr KtNat32 kLeafSize = 4 * sizeof(void *) + 4 * sizeof(KtNat32) + sizeof(KtNat32);
constexpr KtNat32 kBranchSize = 4 * sizeof(void *);

std::atomic<KtFreeList> g_leaves{nullptr};
std::atomic<KtFreeList> g_branches{nullptr};
std::atomic<bool> g_marshal_started{false};

}  // namespace

KtStatus ks_ss_marshal_start(void) {
  if (g_marshal_started.load(std::memory_order_acquire)) return 0;
  KtFreeList leaves = KiFreeListCreate(KI_FREELIST_MARSHAL_LEAF, kLeafSize);
  KtFreeList branches = leaves ? KiFreeListCreate(KI_FREELIST_MARSHAL_BRANCH, kBranchSize) : nullptr;
  if (!branches) {
    if (leaves) KiFreeListDestroy(leaves);
    return KI_STATUS_FATAL_MEMORY;
  }
  g_leaves.store(leaves, std::memory_order_relaxed);
  g_branches.store(branches, std::memory_order_relaxed);
  g_marshal_started.store(true, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_marshal_terminate(void) {
  // A kernel that never had its second start has nothing to tear down.
  if (!g_marshal_started.exchange(false, std::memory_order_acq_rel)) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  KtStatus s = 0;
  if (KtFreeList l = g_branches.exchange(nullptr, std::memory_order_acq_rel)) s |= KiFreeListDestroy(l);
  if (KtFreeList l = g_leaves.exchange(nullptr, std::memory_order_acq_rel)) s |= KiFreeListDestroy(l);
  return s;
}

KI_API KtStatus KiMarshalForwards(const void *address, KtNat32 *id) {
  if (!g_marshal_started.load(std::memory_order_acquire)) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  if (!id) return KI_STATUS_BAD_ARG;
  *id = static_cast<KtNat32>(reinterpret_cast<std::uintptr_t>(address));
  return 0;
}

KI_API KtStatus KiMarshalReset(void) {
  // Without the mapping there are no small ids to start again from 1.
  return g_marshal_started.load(std::memory_order_acquire) ? 0 : KI_STATUS_ERROR | KI_COND_BAD_ARG;
}
