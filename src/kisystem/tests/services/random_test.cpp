// Random numbers: the system's generator draw for draw against the C library's
// lrand48 after srand48, the stack of saved states, concurrent draws that neither
// lose nor repeat a step, private generators, and the simple table with its wrap.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ki_fake_module.h"
#include "kimemman.h"
#include "kisystem.h"

namespace {

// The kernel as the application brings it up, so that the random numbers have started.
struct SystemUp : ::testing::Test {
  kitest::KernelUp kernel;
  void SetUp() override {
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
};

float expected_float(long bits) { return static_cast<float>(bits) * (1.0f / 2147483648.0f); }
double expected_double(long bits) { return static_cast<double>(bits) * 4.656612873e-10; }

// A seed whose first draw has all 31 top bits set, found by running the generator
// backwards from that state: the state before it must have the seeding's low word.
KtInt32 seed_of_largest_first_draw() {
  constexpr std::uint64_t a = 0x5DEECE66Dull, c = 0xB, mask = (1ull << 48) - 1;
  std::uint64_t inverse = a;  // a^-1 mod 2^64 by Newton's iteration
  for (int i = 0; i < 6; ++i) inverse *= 2 - a * inverse;
  const std::uint64_t low = (a * 0x330Eull + c) & 0xFFFF;
  const std::uint64_t after = (0x7FFFFFFFull << 17) | low;
  const std::uint64_t before = (inverse * (after - c)) & mask;
  EXPECT_EQ(before & 0xFFFF, 0x330Eu);
  return static_cast<KtInt32>(static_cast<KtNat32>(before >> 16));
}

TEST(Random, Int32FloatAndDoubleFollowLrand48DrawForDraw) {
  const KtInt32 seeds[] = {0, 1, -1, 12345, INT_MAX, INT_MIN, 0x1234ABCD};
  for (KtInt32 seed : seeds) {
    KiRandomInitialise(seed);
    srand48(seed);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(KiRandomInt32(), lrand48()) << "seed " << seed << " draw " << i;
    KiRandomInitialise(seed);
    srand48(seed);
    for (int i = 0; i < 1000; ++i) {
      const long bits = lrand48();
      if (i % 2) {
        ASSERT_EQ(KiRandomFloat(), expected_float(bits)) << seed << " " << i;
      } else {
        const double d = KiRandomDouble();
        ASSERT_EQ(d, expected_double(bits)) << seed << " " << i;
        ASSERT_LT(d, 1.0);
        ASSERT_GE(d, 0.0);
      }
    }
  }
}

TEST(Random, FloatOfTheLargestDrawIsExactlyOneAndDoubleStaysBelow) {
  const KtInt32 seed = seed_of_largest_first_draw();
  srand48(seed);
  ASSERT_EQ(lrand48(), 0x7FFFFFFFL);
  KiRandomInitialise(seed);
  EXPECT_EQ(KiRandomFloat(), 1.0f);
  KiRandomInitialise(seed);
  EXPECT_LT(KiRandomDouble(), 1.0);
  KiRandomInitialise(seed);
  EXPECT_EQ(KiRandomInt32(), 0x7FFFFFFF);
}

TEST_F(SystemUp, PushAndPopReturnToTheSavedStates) {
  KiRandomInitialise(3);
  srand48(3);
  std::vector<long> ref(8);
  for (long &r : ref) r = lrand48();

  EXPECT_EQ(KiRandomInt32(), ref[0]);
  ASSERT_EQ(KiRandomPush(), 0u);  // saved after draw 0
  EXPECT_EQ(KiRandomInt32(), ref[1]);
  EXPECT_EQ(KiRandomInt32(), ref[2]);
  ASSERT_EQ(KiRandomPush(), 0u);  // saved after draw 2
  EXPECT_EQ(KiRandomInt32(), ref[3]);
  KiRandomInitialise(99);  // reseeding changes the current state only
  KiRandomInt32();
  ASSERT_EQ(KiRandomPop(), 0u);
  EXPECT_EQ(KiRandomInt32(), ref[3]);
  ASSERT_EQ(KiRandomPop(), 0u);
  EXPECT_EQ(KiRandomInt32(), ref[1]);
  EXPECT_EQ(KiRandomInt32(), ref[2]);
  // Nothing left to pop: refused, and the state goes on where it was.
  EXPECT_EQ(KiRandomPop(), 0x20000012u);
  EXPECT_EQ(KiRandomInt32(), ref[3]);
  // States still pushed at termination are given back with the free list.
  ASSERT_EQ(KiRandomPush(), 0u);
  ASSERT_EQ(KiRandomPush(), 0u);
}

// States saved before the system's start come from the heap; the start's fresh
// seed-1 state replaces them and gives them back (the leak checker of the
// sanitised build catches one that is dropped instead).
TEST(Random, StatesSavedBeforeTheStartAreGivenBackByIt) {
  kitest::KernelUp kernel;
  ASSERT_EQ(KiRandomPush(), 0u);
  ASSERT_EQ(KiRandomPush(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiRandomPop(), 0x20000012u) << "the start leaves only its own state";
  KiRandomInitialise(1);
  srand48(1);
  EXPECT_EQ(KiRandomInt32(), lrand48());
}

TEST(Random, PopWithOnlyTheStartStateIsRefused) {
  kitest::KernelUp kernel;
  EXPECT_EQ(KiRandomPop(), 0x20000012u);
}

TEST(Random, ConcurrentDrawsTakeEveryStepOfTheSequenceOnce) {
  constexpr int kThreads = 8, kDraws = 20000;
  KiRandomInitialise(42);
  std::vector<std::vector<KtInt32>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(kDraws);
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(KiRandomInt32());
    });
  for (auto &th : threads) th.join();

  std::vector<KtInt32> all;
  for (auto &d : drawn) all.insert(all.end(), d.begin(), d.end());
  srand48(42);
  std::vector<KtInt32> expected(kThreads * kDraws);
  for (KtInt32 &e : expected) e = static_cast<KtInt32>(lrand48());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  // Each thread saw its draws in sequence order.
  srand48(42);
  std::vector<KtInt32> order(kThreads * kDraws);
  for (KtInt32 &e : order) e = static_cast<KtInt32>(lrand48());
  for (auto &d : drawn) {
    auto at = order.begin();
    for (KtInt32 v : d) {
      at = std::find(at, order.end(), v);
      ASSERT_NE(at, order.end());
    }
  }
}

TEST(Random, PrivateGeneratorsAreIndependentOfEachOtherAndOfTheSystem) {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ASSERT_NE(g, nullptr);
  // A new generator holds state 0.
  unsigned short zero[3] = {0, 0, 0};
  seed48(zero);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(KiRandomGeneratorDouble(g), expected_double(lrand48())) << i;

  KiRandomInitialise(7);
  const KtInt32 system_first = [] {
    srand48(7);
    return static_cast<KtInt32>(lrand48());
  }();

  ASSERT_EQ(KiRandomGeneratorInitialise(-5, g), 0u);
  srand48(-5);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(KiRandomGeneratorFloat(g), expected_float(lrand48())) << i;
  KtRandomGenerator copy = KiRandomGeneratorCopy(g);
  ASSERT_NE(copy, nullptr);
  std::vector<long> next(20);
  for (long &n : next) n = lrand48();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(KiRandomGeneratorDouble(g), expected_double(next[i]));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(KiRandomGeneratorDouble(copy), expected_double(next[i]));
  EXPECT_EQ(KiRandomInt32(), system_first);  // untouched by the private draws

  EXPECT_EQ(KiRandomGeneratorDestroy(copy), 0u);
  EXPECT_EQ(KiRandomGeneratorDestroy(g), 0u);
  EXPECT_EQ(KiRandomGeneratorDestroy(nullptr), 0u);
  EXPECT_EQ(KiRandomGeneratorCopy(nullptr), nullptr);
  EXPECT_EQ(KiRandomGeneratorInitialise(1, nullptr), 0x20000012u);
  EXPECT_EQ(KiRandomGeneratorFloat(nullptr), 0.0f);
  EXPECT_EQ(KiRandomGeneratorDouble(nullptr), 0.0);
}

TEST_F(SystemUp, TheStartFillsTheSimpleTableFromTheSeedOneState) {
  srand48(1);
  std::vector<float> table(KI_SIMPLE_RANDOM_START_SIZE);
  for (float &f : table) f = expected_float(lrand48());
  EXPECT_EQ(KiRandomInt32(), lrand48());  // the generator goes on after the table's draws

  for (int i = 0; i < KI_SIMPLE_RANDOM_START_SIZE; ++i) ASSERT_EQ(KiSimpleRandomFloat(), table[i]) << i;
  // At the wrap entry 0 comes twice.
  EXPECT_EQ(KiSimpleRandomFloat(), table[0]);
  EXPECT_EQ(KiSimpleRandomFloat(), table[0]);
  EXPECT_EQ(KiSimpleRandomFloat(), table[1]);
}

TEST_F(SystemUp, SimpleTableInitialiseAndReset) {
  EXPECT_EQ(KiSimpleRandomFloatInitialise(0), 0u);  // nothing happens
  EXPECT_EQ(KiSimpleRandomFloatInitialise(-3), 0u);
  KiRandomInitialise(5);
  ASSERT_EQ(KiSimpleRandomFloatInitialise(10), 0u);
  srand48(5);
  std::vector<float> table(10);
  for (float &f : table) f = expected_float(lrand48());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(KiSimpleRandomFloat(), table[i]);

  for (KtInt32 seed : {1, 2, 3, 77, 1000}) {
    KiRandomInitialise(seed);
    srand48(seed);
    const int index = static_cast<int>(10.0f * expected_float(lrand48()));
    ASSERT_EQ(KiSimpleRandomFloatReset(), 0u);
    EXPECT_EQ(KiSimpleRandomFloat(), table[index]) << seed;
  }

  // A reset by a draw of exactly 1 puts the index at the size: entry 0 follows, twice.
  KiRandomInitialise(seed_of_largest_first_draw());
  ASSERT_EQ(KiSimpleRandomFloatReset(), 0u);
  EXPECT_EQ(KiSimpleRandomFloat(), table[0]);
  EXPECT_EQ(KiSimpleRandomFloat(), table[0]);
  EXPECT_EQ(KiSimpleRandomFloat(), table[1]);
  EXPECT_EQ(KiSimpleRandomFloatTerminate(), 0u);
  EXPECT_EQ(KiSimpleRandomFloat(), table[2]);  // terminate does nothing
}

TEST(Random, RestartingTheSystemStartsAgainFromSeedOne) {
  for (int round = 0; round < 2; ++round) {
    kitest::KernelUp kernel;
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    srand48(1);
    for (int i = 0; i < KI_SIMPLE_RANDOM_START_SIZE; ++i) lrand48();
    EXPECT_EQ(KiRandomInt32(), lrand48()) << round;
    KiRandomInitialise(round + 100);  // left behind for the next round
    ASSERT_EQ(KiRandomPush(), 0u);
  }
}

}  // namespace
