// Fast roots against std::sqrt, the heap sort against std::sort, marshalling,
// and the numeric functions' call-back ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ki_fake_module.h"
#include "kimemman.h"
#include "kisystem.h"

namespace {

// ---- fast roots ---------------------------------------------------------------------------------

TEST(FastRoots, WithinTwoToTheMinusTwelveOfStdSqrtOverASweep) {
  // 1 / 4096 is 2^-12, the bound of the test's name, and it applies to the relative error.
  constexpr double kTolerance = 1.0 / 4096.0;
  // Only the largest errors are kept, so a failure gives one message and not one for each of the
  // 402000 arguments.
  double worst = 0, worst_reciprocal = 0;
  // Every binary order from 2^-100 to 2^100, 2000 mantissas each (both exponent parities).
  for (int e = -100; e <= 100; ++e) {
    for (int i = 0; i < 2000; ++i) {
      // The mantissa runs from 1 to 1.9995 and stops short of 2, which belongs to the next order.
      const double x = std::ldexp(1.0 + i / 2000.0, e);
      const double root = std::sqrt(x);
      worst = std::max(worst, std::fabs(KiSqrtFast(x) - root) / root);
      // The true reciprocal times the root is 1, so the distance from 1 is already the relative
      // error.
      worst_reciprocal = std::max(worst_reciprocal, std::fabs(KiReciprocalSqrtFast(x) * root - 1.0));
    }
  }
  EXPECT_LT(worst, kTolerance);
  EXPECT_LT(worst_reciprocal, kTolerance);
  EXPECT_NEAR(KiSqrtFast(4.0), 2.0, 2.0 / 4096);
  EXPECT_NEAR(KiReciprocalSqrtFast(4.0), 0.5, 0.5 / 4096);
  EXPECT_NEAR(KiSqrtFast(2.0), std::sqrt(2.0), 1e-6);
  // Exact at the bottom of a mantissa interval, for both exponent parities.
  for (double x : {1.0, 4.0, 0.25, 2.0, 0.5, 1024.0, 0x1p-100}) {
    // The expected value is formed in float and then widened; a reciprocal computed in double
    // would differ for arguments such as 2, whose root is irrational.
    EXPECT_EQ(KiReciprocalSqrtFast(x), static_cast<double>(1.0f / std::sqrt(static_cast<float>(x)))) << x;
    EXPECT_EQ(KiSqrtFast(x), static_cast<double>(std::sqrt(static_cast<float>(x)))) << x;
  }
}

// The square root is looked up, not computed: every argument in one 12-bit mantissa
// interval gets the root of that interval's bottom. The model reduces the argument to
// m x 4^k with m in [0.5, 2), cuts m to 12 mantissa bits and takes the float root.
double interval_root(double x) {
  // k counts the factors of 4 taken out. Each is worth a factor of 2 in the root, which the last
  // line puts back.
  int k = 0;
  // x must not become 0 as a float, or the second loop would never end. Scaling by 4 changes only
  // the exponent, so the mantissa bits survive.
  float m = std::fabs(static_cast<float>(x));
  while (m >= 2.0f) m /= 4.0f, ++k;
  while (m < 0.5f) m *= 4.0f, --k;
  int e2 = 0;
  const float f = std::frexp(m, &e2);  // m = f x 2^e2, f in [0.5, 1)
  // f x 2^13 lies in [4096, 8192), so floor keeps the leading bit and 12 more. For 2.9, m is 0.725
  // and k is 1; 0.725 * 8192 = 5939.2 is cut to 5939, and twice the root of 5939 / 8192 is
  // 1.70291.
  const float cut = std::ldexp(std::floor(std::ldexp(f, 13)) / 8192.0f, e2);
  return std::ldexp(static_cast<double>(std::sqrt(cut)), k);
}

TEST(FastRoots, TheSquareRootIsTheRootOfTheBottomOfItsTwelveBitInterval) {
  EXPECT_EQ(KiSqrtFast(2.9), static_cast<double>(1.70290995f));  // the processor's root: 1.70293868
  // The arguments cover both exponent parities, very small and very large values, and a negative
  // one, whose sign must be dropped.
  for (double x : {2.9, 3.0, 3.999, 5.5, 0.3, 0.7, 1e-7, 123456.0, 7e20, -2.9})
    EXPECT_EQ(KiSqrtFast(x), interval_root(x)) << x;
  // All arguments of one interval share the root.
  EXPECT_EQ(KiSqrtFast(2.9), KiSqrtFast(2.9003));
}

TEST(FastRoots, SignIsIgnoredAndZeroGivesATinyPositiveRoot) {
  EXPECT_NEAR(KiSqrtFast(-9.0), 3.0, 3.0 / 4096);
  EXPECT_NEAR(KiReciprocalSqrtFast(-0.25), 2.0, 2.0 / 4096);
  // As a float 1e-300 becomes 0, while 1e-45 becomes the smallest denormal; both have to behave
  // like zero.
  for (double zero : {0.0, -0.0, 1e-300, 1e-45}) {
    const double r = KiSqrtFast(zero), q = KiReciprocalSqrtFast(zero);
    EXPECT_GT(r, 0.0) << zero;
    EXPECT_LT(r, 1e-18) << zero;
    // An infinite reciprocal would make 0 * q NaN, which the normalisation below must not produce.
    EXPECT_TRUE(std::isfinite(q)) << zero;
    EXPECT_GT(q, 1e18) << zero;
  }
  // A zero vector normalised with the reciprocal root stays zero, not NaN.
  EXPECT_EQ(0.0 * KiReciprocalSqrtFast(0.0), 0.0);
}

// ---- heap sort ------------------------------------------------------------------------------------

KtBoolean greater_or_equal(void *a, void *b) { return *static_cast<int *>(a) >= *static_cast<int *>(b); }
// An element for which the predicate holds against another ends up in the later slot, so "greater"
// sorts upwards. Strict and non-strict forms must give the same values when there are duplicates.
KtBoolean greater(void *a, void *b) { return *static_cast<int *>(a) > *static_cast<int *>(b); }
KtBoolean less_or_equal(void *a, void *b) { return *static_cast<int *>(a) <= *static_cast<int *>(b); }

// Sorts pointers to `values` with KiHeapSort (slots 1..n, slot 0 a sentinel).
std::vector<int> heap_sorted(const std::vector<int> &values, KtHeapSortFunc precedes,
                             std::vector<void *> *slots_out = nullptr) {
  static int sentinel = -12345;
  // The slots point into this copy, so it must not be resized once their addresses have been
  // taken.
  std::vector<int> store = values;
  // One slot more than there are values, because the sort counts from 1.
  std::vector<void *> slots(store.size() + 1);
  slots[0] = &sentinel;
  for (std::size_t i = 0; i < store.size(); ++i) slots[i + 1] = &store[i];
  // The count passed is that of the values, without the sentinel's slot.
  EXPECT_EQ(KiHeapSort(slots.data(), static_cast<KtInt32>(store.size()), precedes), 0u);
  EXPECT_EQ(slots[0], &sentinel);  // slot 0 is not used
  std::vector<int> out;
  for (std::size_t i = 1; i < slots.size(); ++i) out.push_back(*static_cast<int *>(slots[i]));
  // The same pointers, each once.
  std::vector<void *> sorted_slots(slots.begin() + 1, slots.end()), originals;
  // The reference matters: a loop over copies would collect the address of a temporary variable
  // and not those of the elements.
  for (int &v : store) originals.push_back(&v);
  // Both lists are ordered by address and then compared. This catches a sort that drops one
  // pointer and repeats another of equal value, which the values alone would not show.
  std::sort(sorted_slots.begin(), sorted_slots.end());
  std::sort(originals.begin(), originals.end());
  EXPECT_EQ(sorted_slots, originals);
  if (slots_out) *slots_out = slots;
  return out;
}

TEST(HeapSort, AgreesWithStdSortOnRandomArraysWithDuplicates) {
  std::mt19937 rng(1);
  // The sizes include empty and single arrays and values on either side of powers of two, where
  // the heap gains a level or its last parent has only one child.
  std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 100, 257, 1000, 4099};
  for (std::size_t n : sizes) {
    // A range of 3 leaves seven possible values, -3 to 3, so the larger arrays are full of
    // duplicates.
    for (int range : {3, 1000, 1 << 30}) {  // many duplicates to nearly none
      std::uniform_int_distribution<int> u(-range, range);
      std::vector<int> v(n);
      for (int &x : v) x = u(rng);
      std::vector<int> ascending = v, descending = v;
      std::sort(ascending.begin(), ascending.end());
      std::sort(descending.begin(), descending.end(), std::greater<int>());
      // Only values are compared, so nothing is demanded about the order of equal elements.
      EXPECT_EQ(heap_sorted(v, greater_or_equal), ascending) << n << " " << range;
      EXPECT_EQ(heap_sorted(v, greater), ascending) << n << " " << range;
      EXPECT_EQ(heap_sorted(v, less_or_equal), descending) << n << " " << range;
    }
  }
  // Already ordered, reversed and constant inputs.
  for (std::size_t n : {2u, 3u, 10u, 64u}) {
    // Besides the two ordered runs, the constant array makes every non-strict comparison true.
    std::vector<int> up(n), down(n), same(n, 4);
    for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<int>(i), down[i] = static_cast<int>(n - i);
    std::vector<int> down_sorted = down;
    std::sort(down_sorted.begin(), down_sorted.end());
    EXPECT_EQ(heap_sorted(up, greater_or_equal), up);
    EXPECT_EQ(heap_sorted(down, greater_or_equal), down_sorted);
    EXPECT_EQ(heap_sorted(same, greater_or_equal), same);
  }
}

TEST(HeapSort, CountsBelowTwoDoNothingAndBadArgumentsAreRefused) {
  int a = 2, b = 1;
  // Slot 0 is null on purpose: if the sort of two elements below passed it to the predicate, that
  // would dereference it.
  void *slots[3] = {nullptr, &a, &b};
  EXPECT_EQ(KiHeapSort(slots, 1, greater_or_equal), 0u);
  EXPECT_EQ(KiHeapSort(slots, 0, greater_or_equal), 0u);
  EXPECT_EQ(KiHeapSort(slots, -4, greater_or_equal), 0u);
  EXPECT_EQ(slots[1], &a);
  EXPECT_EQ(slots[2], &b);
  // The count is judged before the pointers: with one element null arguments are accepted, with
  // two they are refused.
  EXPECT_EQ(KiHeapSort(nullptr, 1, nullptr), 0u);
  EXPECT_EQ(KiHeapSort(nullptr, 2, greater_or_equal), 0x20000012u);
  EXPECT_EQ(KiHeapSort(slots, 2, nullptr), 0x20000012u);
  EXPECT_EQ(slots[1], &a);
  // With 2 in slot 1 and 1 in slot 2 the sort must swap the pointers, which also shows that the
  // calls above left the array usable.
  EXPECT_EQ(KiHeapSort(slots, 2, greater_or_equal), 0u);
  EXPECT_EQ(slots[1], &b);
  EXPECT_EQ(slots[2], &a);
}

// ---- marshalling ---------------------------------------------------------------------------------

TEST(Marshal, OffBeforeTheSecondStartAndAfterTermination) {
  // A non-zero start value, so that the check below can tell that the refused call left id alone.
  KtNat32 id = 7;
  int object = 0;
  EXPECT_EQ(KiMarshalForwards(&object, &id), 0x40000012u);
  EXPECT_EQ(KiMarshalReset(), 0x40000012u);
  EXPECT_EQ(id, 7u);
  {
    // The inner block ends the kernel's life at its closing brace, so that the call after it sees
    // the terminated state.
    kitest::KernelUp kernel;
    EXPECT_EQ(KiMarshalForwards(&object, &id), 0x40000012u);  // the first start is not enough
    // The memory module is installed between the first start and KiSystemStart, the order the
    // other system tests keep as well.
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // The id of an address is the address itself, in the 32 bits ids have.
    ASSERT_EQ(KiMarshalForwards(&object, &id), 0u);
    // Where pointers have 64 bits the upper half is dropped: 0x7FFC12345678 would give 0x12345678.
    EXPECT_EQ(id, static_cast<KtNat32>(reinterpret_cast<std::uintptr_t>(&object)));
    ASSERT_EQ(KiMarshalForwards(nullptr, &id), 0u);
    EXPECT_EQ(id, 0u);
    // With marshalling on, a missing result pointer is reported as a bad argument, a different
    // status from the one for being off.
    EXPECT_EQ(KiMarshalForwards(&object, nullptr), 0x20000012u);
    EXPECT_EQ(KiMarshalReset(), 0u);
  }
  EXPECT_EQ(KiMarshalForwards(&object, &id), 0x40000012u);
}

TEST(Marshal, ASecondStartChangesNothingAndTerminationIsClean) {
  // Started by hand and not through KernelUp, because the test checks the status of the
  // termination itself.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(KiInstallModule(KiEntryMemory), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_FALSE(KI_FAILED(KiSystemStart()));
  KtNat32 id = 0;
  // Any address will do as the object; here the result variable stands for itself.
  EXPECT_EQ(KiMarshalForwards(&id, &id), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(KiMarshalReset(), 0x40000012u);
}

// ---- call-back ids ----------------------------------------------------------------------------------

TEST(NumericCallBacks, PublicFunctionsAnswerTheirIds) {
  kitest::KernelUp kernel;
  using ki_fn = KtFunc;
  // The functions have different signatures, so the table holds them cast to one common pointer
  // type. They are only compared and never called through it.
  struct Entry {
    KtNat32 id;
    ki_fn function;
  };
  const Entry entries[] = {
      {0x10441, reinterpret_cast<ki_fn>(KiMarshalReset)},
      {0x10442, reinterpret_cast<ki_fn>(KiMarshalForwards)},
      {0x10473, reinterpret_cast<ki_fn>(KiSqrtFast)},
      {0x10474, reinterpret_cast<ki_fn>(KiIntPower)},
      {0x10475, reinterpret_cast<ki_fn>(KiRandomGeneratorDouble)},
      {0x10476, reinterpret_cast<ki_fn>(KiRandomGeneratorFloat)},
      {0x10477, reinterpret_cast<ki_fn>(KiRandomGeneratorCopy)},
      {0x10478, reinterpret_cast<ki_fn>(KiRandomGeneratorDestroy)},
      {0x10479, reinterpret_cast<ki_fn>(KiRandomGeneratorInitialise)},
      {0x1047A, reinterpret_cast<ki_fn>(KiRandomGeneratorCreate)},
      {0x1047B, reinterpret_cast<ki_fn>(KiSimpleRandomFloat)},
      {0x1047C, reinterpret_cast<ki_fn>(KiSimpleRandomFloatReset)},
      {0x1047D, reinterpret_cast<ki_fn>(KiSimpleRandomFloatTerminate)},
      {0x1047E, reinterpret_cast<ki_fn>(KiSimpleRandomFloatInitialise)},
      {0x1047F, reinterpret_cast<ki_fn>(KiRandomDouble)},
      {0x10480, reinterpret_cast<ki_fn>(KiRandomFloat)},
      {0x10481, reinterpret_cast<ki_fn>(KiRandomInt32)},
      {0x10482, reinterpret_cast<ki_fn>(KiRandomPop)},
      {0x10483, reinterpret_cast<ki_fn>(KiRandomPush)},
      {0x10484, reinterpret_cast<ki_fn>(KiRandomInitialise)},
      {0x104AC, reinterpret_cast<ki_fn>(KiMatrixMultiplyDoubleHPoint)},
      {0x104AD, reinterpret_cast<ki_fn>(KiMatrixCreateMirror)},
      {0x104AE, reinterpret_cast<ki_fn>(KiMatrixCreateShear)},
      {0x104AF, reinterpret_cast<ki_fn>(KiMatrixCreateAxisRotation)},
      {0x104B0, reinterpret_cast<ki_fn>(KiMatrixCreateTranslation)},
      {0x104B1, reinterpret_cast<ki_fn>(KiMatrixCreateScale)},
      {0x104B2, reinterpret_cast<ki_fn>(KiMatrixTranspose)},
      {0x104B3, reinterpret_cast<ki_fn>(KiMatrixInverse)},
      {0x104B4, reinterpret_cast<ki_fn>(KiMatrixDeterminant)},
      {0x104B5, reinterpret_cast<ki_fn>(KiMatrixMultiply)},
      {0x104B6, reinterpret_cast<ki_fn>(KiMatrixAssign)},
      {0x104B7, reinterpret_cast<ki_fn>(KiMatrixSetIdentity)},
      {0x104B8, reinterpret_cast<ki_fn>(KiMatrixSetZero)},
  };
  // The id is printed in hexadecimal on a failure, to match the way the table is written.
  for (const Entry &e : entries) EXPECT_EQ(KiCallBackGet(e.id), e.function) << std::hex << e.id;
}

}  // namespace
