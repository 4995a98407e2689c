// Noise and turbulence: the tables against an independent drand48-family oracle, the
// three methods' values at lattice points and their periods, sparse convolution against
// a direct sum over its impulses, turbulence's octave rule, the choice of method per
// thread, and coordinates far outside the lattice's range.

#include <stdlib.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ki_numeric.h"
#include "patterns/si_noise.h"
#include "shading_test.h"

namespace {

using shadetest::ShadingTest;

// The status expected when a control refuses a value. The tests pair it with a read-back showing
// that the old setting survived.
constexpr KtStatus kBad = 0x20000012u;

// The kernel's generator as the C library's: lrand48 draws in single precision.
struct Oracle {
  // Seeding replaces the one state that the C library keeps for the whole process, so two Oracle
  // objects would draw from the same sequence. That is why seed can be static.
  explicit Oracle(long seed) { srand48(seed); }
  static void seed(long s) { srand48(s); }
  // lrand48 gives 31 bits and a float holds 24, so the largest draws round up to exactly 1. The
  // range is 0 to 1 with both ends included, and code that turns a draw into an index has to allow
  // for that.
  float next() const { return static_cast<float>(lrand48()) * (1.0f / 2147483648.0f); }
};

// The tables as the module documents them, drawn from the oracle.
struct OracleTables {
  // 512 records of four floats: a direction of length one, then a plain draw.
  float classic_values[2048];
  KtInt32 classic_perm[512];
  float perlin_grad[256][3];
  KtNat8 perlin_perm[256];
  // Each record is an impulse's position within its cell, then its weight.
  float sparse_impulses[1001][4];
  float sparse_kernel[101];
  KtNat8 sparse_perm[256];
  float octave_norm[11];
};
// The order of the draws is the contract here: moving, adding or dropping one shifts every later
// value up to the next seeding. Seed 1 feeds the classic values and their permutation. Seed 0
// feeds the Perlin gradients, the Perlin permutation, the impulses and the sparse permutation, in
// that order. The last two tables, sparse_kernel and octave_norm, draw nothing.
OracleTables oracle_tables() {
  OracleTables T;
  std::memset(&T, 0, sizeof T);
  Oracle r(1);
  for (int i = 0; i < 512; ++i) {
    // The declarators are evaluated from left to right, so a to d take four successive draws. As
    // arguments of one call their order would be unspecified.
    const float a = r.next(), b = r.next(), c = r.next(), d = r.next();
    const float l = std::sqrt(a * a + b * b + c * c);
    float *v = T.classic_values + 4 * i;
    v[0] = a / l, v[1] = b / l, v[2] = c / l, v[3] = d;
  }
  for (int i = 0; i < 512; ++i) T.classic_perm[i] = i;
  // The factor 511 with truncation reaches index 511 only for a draw of exactly 1, and so never
  // leaves the table. Scaling by 512 would overrun it on that draw.
  for (int j = 0; j < 512; ++j) std::swap(T.classic_perm[j], T.classic_perm[static_cast<int>(r.next() * 511.0f)]);
  // Restarts the shared sequence, so the tables below do not depend on how many draws the classic
  // ones took.
  Oracle::seed(0);
  for (auto &g : T.perlin_grad) {
    // An even height z with an even angle spreads the gradients evenly over the unit sphere. It
    // costs two draws per gradient, z before the angle.
    const float z = 1.0f - 2.0f * r.next();
    const float s = std::sqrt(1.0f - z * z);
    const float a = r.next() * 6.2831855f;
    g[0] = s * std::cos(a), g[1] = s * std::sin(a), g[2] = z;
  }
  auto permute = [&](KtNat8 *p) {
    for (int i = 0; i < 256; ++i) p[i] = static_cast<KtNat8>(i);
    // Unlike the classic shuffle this one rounds to the nearest index. The largest draw gives
    // 255.5, which truncates to 255, so the remainder never changes the result.
    for (int j = 0; j < 256; ++j) std::swap(p[j], p[static_cast<int>(r.next() * 255.0f + 0.5f) % 256]);
  };
  permute(T.perlin_perm);
  for (auto &imp : T.sparse_impulses)
    for (float &x : imp) x = r.next();
  permute(T.sparse_perm);
  // The table is indexed by a hundred times the squared distance, which spares the lookup a square
  // root. Entry 25 stands for distance 0.5, where (1 + cos(pi/2)) / 2 is 0.5.
  for (int i = 0; i < 100; ++i) T.sparse_kernel[i] = static_cast<float>((1 + std::cos(M_PI * std::sqrt(i / 100.0))) / 2);
  // The end point at distance 1. Interpolation from entry 99 reads it, so the table has 101
  // entries for 100 steps.
  T.sparse_kernel[100] = 0;
  T.octave_norm[0] = 1;
  // The first amplitude that makes n halving octaves add up to 1. For n = 3 it is 4/7, and 4/7 +
  // 2/7 + 1/7 = 1.
  for (int n = 1; n <= 10; ++n) T.octave_norm[n] = static_cast<float>(std::pow(2.0, n - 1) / (std::pow(2.0, n) - 1));
  return T;
}

// Valid only while the tables are built: between a term and the next init the pointer is null.
// Fetch the reference again after a rebuild.
const SiNoiseTables &tables() { return *ks_si_noise_tables(); }

KtStatus set_method(KtEnum m) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = m;
  return KiControlSet(KI_CTL_SHADING_NOISE_METHOD, &d);
}
KtStatus set_impulses(KtNat32 n) { return shadetest::set_control(KI_CTL_SHADING_NUM_IMPULSES, ki::data_nat32(n)); }

TEST_F(ShadingTest, NoiseTablesAreTheSeededSequencesOfTheKernelGenerator) {
  ASSERT_EQ(kernel.start_status, 0u);
  const SiNoiseTables &T = tables();
  // These literals hold the tables to fixed values without relying on the oracle, which would
  // follow any change in the C library's generator.
  const KtNat8 perlin[] = {252, 27, 52, 239, 111, 203, 193, 32};
  const KtInt32 classic[] = {350, 145, 449, 293, 43, 11, 351, 119};
  const KtNat8 sparse[] = {49, 28, 139, 183, 74, 193, 10, 112};
  const float record0[] = {0.0437556f, 0.4776948f, 0.8774356f, 0.3359860f};
  const float impulse0[] = {0.0983093f, 0.1252941f, 0.5363628f, 0.3891971f};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(T.perlin_perm[i], perlin[i]) << i;
    EXPECT_EQ(T.classic_perm[i], classic[i]) << i;
    EXPECT_EQ(T.sparse_perm[i], sparse[i]) << i;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(T.classic_values[i], record0[i], 1e-6) << i;
    EXPECT_NEAR(T.sparse_impulses[0][i], impulse0[i], 1e-6) << i;
  }
  EXPECT_FLOAT_EQ(T.sparse_kernel[25], 0.5f);
  EXPECT_NEAR(T.sparse_kernel[50], 0.19715f, 1e-5);
  EXPECT_NEAR(T.sparse_kernel[99], 0.000062f, 1e-6);
  const float norm[] = {1.0f, 1.0f, 0.6666667f, 0.5714286f, 0.5333334f, 0.5161290f,
                        0.5079365f, 0.5039370f, 0.5019608f, 0.5009785f, 0.5004888f};
  for (int i = 0; i <= 10; ++i) EXPECT_FLOAT_EQ(T.octave_norm[i], norm[i]) << i;

  // Bit for bit the oracle's tables.
  const OracleTables O = oracle_tables();
  // memcmp demands identical bits, so the oracle must repeat the float arithmetic step by step. A
  // formula that is only mathematically equal could differ in the last bit.
  EXPECT_EQ(std::memcmp(T.classic_values, O.classic_values, sizeof O.classic_values), 0);
  EXPECT_EQ(std::memcmp(T.classic_perm, O.classic_perm, sizeof O.classic_perm), 0);
  EXPECT_EQ(std::memcmp(T.perlin_grad, O.perlin_grad, sizeof O.perlin_grad), 0);
  EXPECT_EQ(std::memcmp(T.perlin_perm, O.perlin_perm, sizeof O.perlin_perm), 0);
  EXPECT_EQ(std::memcmp(T.sparse_impulses, O.sparse_impulses, sizeof O.sparse_impulses), 0);
  EXPECT_EQ(std::memcmp(T.sparse_perm, O.sparse_perm, sizeof O.sparse_perm), 0);
  EXPECT_EQ(std::memcmp(T.sparse_kernel, O.sparse_kernel, sizeof O.sparse_kernel), 0);
}

// The tables' draws are the system generator's own: after a rebuild its sequence
// stands where the last table left it (seed 0, the Perlin and sparse draws past).
TEST_F(ShadingTest, RebuildingTheTablesGivesTheSameTablesAndLeavesTheGeneratorPastTheirDraws) {
  ASSERT_EQ(kernel.start_status, 0u);
  const OracleTables O = oracle_tables();
  // Puts the system generator somewhere else first, so matching tables show that the build seeds
  // it itself.
  KiRandomInitialise(77);
  ASSERT_EQ(ks_si_term_noise(shadetest::context()), 0u);
  EXPECT_EQ(ks_si_noise_tables(), nullptr);
  ASSERT_EQ(ks_si_init_noise(shadetest::context()), 0u);
  const SiNoiseTables &T = tables();
  EXPECT_EQ(std::memcmp(T.classic_values, O.classic_values, sizeof O.classic_values), 0);
  EXPECT_EQ(std::memcmp(T.perlin_grad, O.perlin_grad, sizeof O.perlin_grad), 0);
  EXPECT_EQ(std::memcmp(T.sparse_impulses, O.sparse_impulses, sizeof O.sparse_impulses), 0);
  srand48(0);
  // Skips the 5028 draws made after seed 0: 512 for gradients, 256 for the Perlin permutation,
  // 4004 for impulses and 256 for the sparse permutation. The next draw of both generators must
  // then agree.
  for (int i = 0; i < 256 * 2 + 256 + 1001 * 4 + 256; ++i) lrand48();
  EXPECT_EQ(KiRandomInt32(), static_cast<KtInt32>(lrand48())) << "the tables drew from the system's generator";
}

TEST_F(ShadingTest, NoiseTablesWithoutMemoryFailTheBuildAndLeaveNothing) {
  ASSERT_EQ(kernel.start_status, 0u);
  // The tables have to be gone first, so that the init below has something to allocate.
  ASSERT_EQ(ks_si_term_noise(shadetest::context()), 0u);
  // Each of the tables' allocations failed in turn: the start fails, and the next one
  // builds every table (what the failed one made is not lost).
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t) {
    if (ks_si_init_noise(shadetest::context()) == 0) return;
    EXPECT_EQ(ks_si_noise_tables(), nullptr);
  });
  EXPECT_GE(runs, 5u);
  // Starts over from nothing whatever state the last run left, and checks that a normal build
  // still works.
  ASSERT_EQ(ks_si_term_noise(shadetest::context()), 0u);
  ASSERT_EQ(ks_si_init_noise(shadetest::context()), 0u);
  EXPECT_NE(ks_si_noise_tables(), nullptr);
  // One method's tables go with its term function; a start builds them all again.
  ASSERT_EQ(ks_si_term_noise_sparse_conv(), 0u);
  // Only the sparse tables were dropped, yet the getter answers null: it does not hand out a
  // partial set.
  EXPECT_EQ(ks_si_noise_tables(), nullptr);
  ASSERT_EQ(ks_si_init_noise(shadetest::context()), 0u);
  EXPECT_NE(ks_si_noise_tables(), nullptr);
}

TEST_F(ShadingTest, PerlinNoiseIsHalfAtLatticePointsAndRepeatsEvery256) {
  ASSERT_EQ(kernel.start_status, 0u);
  for (KtPoint p : {KtPoint{0, 0, 0}, KtPoint{1, 2, 3}, KtPoint{-5, 17, -300}, KtPoint{255, 256, 1e6f}})
    EXPECT_FLOAT_EQ(KiNoise3Perlin(&p), 0.51f) << p;
  // Each pair differs by whole periods on one axis, the last by two (-1.5 and 510.5). The shifted
  // coordinates are binary fractions, so both floats are exact and the results can be compared for
  // equality.
  const KtPoint pairs[][2] = {{{0.25f, 0.5f, 0.75f}, {256.25f, 0.5f, 0.75f}},
                              {{-0.75f, 0.5f, 0.75f}, {255.25f, 0.5f, 0.75f}},
                              {{0.3f, -0.25f, 0.5f}, {0.3f, 255.75f, 0.5f}},
                              {{0.3f, 0.6f, -1.5f}, {0.3f, 0.6f, 510.5f}}};
  for (const auto &pr : pairs) EXPECT_EQ(KiNoise3Perlin(&pr[0]), KiNoise3Perlin(&pr[1])) << pr[0];
  // Lower dimensions are the 3D noise on the plane z = 0 and the line y = z = 0.
  bool varies = false;
  for (double x = -3.1; x < 3; x += 0.37)
    for (double y = -2.3; y < 2; y += 0.41) {
      const KtPoint p{static_cast<float>(x), static_cast<float>(y), 0}, q{static_cast<float>(x), 0, 0};
      EXPECT_EQ(KiNoise2Perlin(x, y), KiNoise3Perlin(&p)) << x << " " << y;
      EXPECT_EQ(KiNoise1Perlin(x), KiNoise3Perlin(&q)) << x;
      // Guards against a noise that is constant, which would pass all the equalities above.
      varies |= std::fabs(KiNoise2Perlin(x, y) - 0.51f) > 0.05f;
    }
  EXPECT_TRUE(varies);
}

TEST_F(ShadingTest, ClassicNoiseIsTheCornersValueAtLatticePointsAndRepeatsEvery512) {
  ASSERT_EQ(kernel.start_status, 0u);
  const SiNoiseTables &T = tables();
  const auto *Q = T.classic_perm;
  for (int X : {0, 1, 7, 300, 511})
    for (int Y : {0, 5, 511})
      for (int Z : {0, 3, 200}) {
        const KtPoint p{static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Z)};
        // The hash runs from Z to X and wraps at each step. With Z = 0, Q[0] is 350, so Y = 511
        // looks up entry 861 % 512 = 349. The result k indexes single floats, not records of four.
        const int k = Q[(X + Q[(Y + Q[Z]) % 512]) % 512];
        EXPECT_EQ(KiNoise3Classic(&p), T.classic_values[k]) << p;
      }
  const KtPoint a{1.5f, 2.5f, 3.5f}, b{513.5f, 2.5f, 3.5f}, c{-510.5f, 2.5f, 3.5f};
  EXPECT_EQ(KiNoise3Classic(&a), KiNoise3Classic(&b));
  EXPECT_EQ(KiNoise3Classic(&a), KiNoise3Classic(&c));
  EXPECT_EQ(KiNoise2Classic(1.5, 2.5), KiNoise2Classic(-510.5, 514.5));
  EXPECT_EQ(KiNoise1Classic(1.25), KiNoise1Classic(-510.75));
  // The 2D and 1D forms hash shorter: they are not the 3D noise in a plane.
  int differ = 0;
  for (double x = 0.1; x < 6; x += 0.7) {
    const KtPoint p{static_cast<float>(x), 0.35f, 0};
    differ += KiNoise2Classic(x, 0.35) != KiNoise3Classic(&p);
  }
  EXPECT_GT(differ, 0);
}

// Sparse convolution summed directly from the tables, for count impulses per cell.
float sparse_oracle(const SiNoiseTables &T, float x, float y, float z, unsigned count) {
  // Without this the division at the end would be 0 / 0 and give NaN.
  if (count == 0) return 0;
  // floor rather than a plain cast, which truncates towards zero: -0.3 belongs to cell -1 with
  // fraction 0.7, not to cell 0.
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y)),
            iz = static_cast<int>(std::floor(z));
  const float fx = x - ix, fy = y - iy, fz = z - iz;
  const KtNat8 *S = T.sparse_perm;
  float sum = 0;
  // An impulse reaches less than one unit and the point lies in cell 0, so impulses two cells away
  // are too far. The 27 cells around the point are enough.
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        // The mask also wraps negative cells: -1 & 255 is 255. The run therefore starts at a
        // record from 0 to 255.
        int pos = S[(ix + i + S[(iy + j + S[(iz + k) & 255]) & 255]) & 255];
        // Runs wrap at 1001, the number of records. From 255, a count of 1000 takes the 746
        // records up to 1000 and then 0 to 253.
        for (unsigned n = 0; n < count; ++n, pos = (pos + 1) % 1001) {
          const float *m = T.sparse_impulses[pos];
          const float dx = fx - (i + m[0]), dy = fy - (j + m[1]), dz = fz - (k + m[2]);
          const float d2 = dx * dx + dy * dy + dz * dz;
          if (d2 < 1) {
            const float u = d2 * 100;
            // d2 below 1 keeps q at 99 or less, so q + 1 stays within the table. For d2 = 0.255, u
            // is 25.5 and the weight lies halfway between entries 25 and 26.
            const int q = static_cast<int>(u);
            sum += (T.sparse_kernel[q] + (u - q) * (T.sparse_kernel[q + 1] - T.sparse_kernel[q])) * m[3];
          }
        }
      }
  // Divides by the impulses per cell, not by the number that were in reach.
  return sum / count;
}

TEST_F(ShadingTest, SparseConvolutionSumsTheImpulsesOfTheNeighbouringCells) {
  ASSERT_EQ(kernel.start_status, 0u);
  const SiNoiseTables &T = tables();
  // A cell whose run starts at record 255: with 1000 impulses it walks 255..1000, then 0...
  int cx = -1;
  // The sparse permutation holds every byte once, so exactly one x of the 256 hashes to 255 for
  // the cell (x, 0, 0). The points below stay in that cell.
  for (int x = 0; x < 256 && cx < 0; ++x)
    if (T.sparse_perm[(x + T.sparse_perm[(0 + T.sparse_perm[0]) & 255]) & 255] == 255) cx = x;
  ASSERT_GE(cx, 0);
  for (unsigned count : {1u, 3u, 1000u}) {
    ASSERT_EQ(set_impulses(count), 0u);
    for (float d : {0.1f, 0.45f, 0.8f}) {
      const KtPoint p{cx + d, d / 2, 1 - d};
      EXPECT_FLOAT_EQ(KiNoise3SparseConv(&p), sparse_oracle(T, p.x, p.y, p.z, count)) << count << " " << p;
    }
  }
  ASSERT_EQ(set_impulses(1), 0u);
  bool some_positive = false;
  // The range crosses zero so that negative cells are covered as well.
  for (float x = -4.05f; x < 4; x += 0.173f)
    for (float y = -2.1f; y < 2; y += 0.31f) {
      const KtPoint p{x, y, 0.37f};
      const float n = KiNoise3SparseConv(&p), o = sparse_oracle(T, x, y, 0.37f, 1);
      EXPECT_GE(n, 0.0f) << p;
      EXPECT_FLOAT_EQ(n, o) << p;
      some_positive |= n > 0;
      const KtPoint plane{x, y, 0};
      EXPECT_EQ(KiNoise2SparseConv(x, y), KiNoise3SparseConv(&plane));
    }
  EXPECT_TRUE(some_positive);
  // At a lattice point sparse noise is in general not zero.
  const KtPoint lattice{3, 4, 5};
  EXPECT_GT(KiNoise3SparseConv(&lattice), 0.0f);
}

TEST_F(ShadingTest, ImpulseCountIsLimitedAndZeroGivesTheEmptySum) {
  ASSERT_EQ(kernel.start_status, 0u);
  ASSERT_EQ(set_impulses(7), 0u);
  // 1000 is accepted in the test above, so 1001 is the first count refused.
  EXPECT_EQ(set_impulses(1001), kBad);
  EXPECT_EQ(shadetest::get_control(KI_CTL_SHADING_NUM_IMPULSES).value.nat32, 7u);
  ASSERT_EQ(set_impulses(0), 0u);
  const KtPoint p{0.3f, 0.4f, 0.5f};
  EXPECT_EQ(KiNoise3SparseConv(&p), 0.0f);
  EXPECT_EQ(KiTurbulence3SparseConv(&p, 4), 0.0f);
}

TEST_F(ShadingTest, TurbulenceSumsHalvingOctavesUpToTen) {
  ASSERT_EQ(kernel.start_status, 0u);
  using N3 = KtFloat (*)(const KtPoint *);
  using T3 = KtFloat (*)(const KtPoint *, KtNat32);
  using T2 = KtFloat (*)(KtDouble, KtDouble, KtNat32);
  using T1 = KtFloat (*)(KtDouble, KtNat32);
  using N2 = KtFloat (*)(KtDouble, KtDouble);
  using N1 = KtFloat (*)(KtDouble);
  // One row per method with the same signatures, so that every check below runs on all three.
  struct Method {
    N1 n1;
    N2 n2;
    N3 n3;
    T1 t1;
    T2 t2;
    T3 t3;
  };
  const Method methods[] = {
      {KiNoise1Classic, KiNoise2Classic, KiNoise3Classic, KiTurbulence1Classic, KiTurbulence2Classic,
       KiTurbulence3Classic},
      {KiNoise1Perlin, KiNoise2Perlin, KiNoise3Perlin, KiTurbulence1Perlin, KiTurbulence2Perlin, KiTurbulence3Perlin},
      {KiNoise1SparseConv, KiNoise2SparseConv, KiNoise3SparseConv, KiTurbulence1SparseConv, KiTurbulence2SparseConv,
       KiTurbulence3SparseConv}};
  const KtPoint p{0.37f, -1.61f, 2.23f};
  for (const Method &m : methods) {
    EXPECT_EQ(m.t3(&p, 0), 0.0f);
    EXPECT_EQ(m.t2(p.x, p.y, 0), 0.0f);
    EXPECT_EQ(m.t1(p.x, 0), 0.0f);
    // The first amplitude for a single octave is 1, which leaves the absolute value of the noise.
    EXPECT_EQ(m.t3(&p, 1), std::fabs(m.n3(&p)));
    EXPECT_EQ(m.t2(p.x, p.y, 1), std::fabs(m.n2(p.x, p.y)));
    EXPECT_EQ(m.t1(p.x, 1), std::fabs(m.n1(p.x)));
    // octave_norm ends at entry 10, so larger counts must be cut to 10 before the lookup.
    for (KtNat32 many : {11u, 12u, 1000u}) {
      EXPECT_EQ(m.t3(&p, many), m.t3(&p, 10));
      EXPECT_EQ(m.t2(p.x, p.y, many), m.t2(p.x, p.y, 10));
      EXPECT_EQ(m.t1(p.x, many), m.t1(p.x, 10));
    }
    // Three octaves by hand: amplitudes 4/7, 2/7, 1/7 at doubling coordinates.
    float a = tables().octave_norm[3], sum = 0;
    KtPoint q = p;
    // Equality is exact, so the sum has to run from the lowest octave up, as float addition
    // depends on the order. Doubling the coordinates loses nothing.
    for (int i = 0; i < 3; ++i, a *= 0.5f, q = KtPoint{q.x * 2, q.y * 2, q.z * 2}) sum += std::fabs(m.n3(&q) * a);
    EXPECT_EQ(m.t3(&p, 3), sum);
    EXPECT_EQ(p.x, 0.37f) << "the point is not changed";
  }
}

TEST_F(ShadingTest, TheNoiseMethodIsChosenPerThread) {
  ASSERT_EQ(kernel.start_status, 0u);
  const KtPoint p{0.3f, 1.7f, -2.2f};
  // Perlin, method 1, is what a thread starts with. 0 is classic and 2 is sparse convolution.
  EXPECT_EQ(shadetest::get_control(KI_CTL_SHADING_NOISE_METHOD).value.enumeration, 1u);
  EXPECT_EQ(KiNoise3(&p), KiNoise3Perlin(&p));
  EXPECT_EQ(KiTurbulence3(&p, 6), KiTurbulence3Perlin(&p, 6));
  ASSERT_EQ(set_method(2), 0u);
  EXPECT_EQ(KiNoise3(&p), KiNoise3SparseConv(&p));
  EXPECT_EQ(KiNoise2(p.x, p.y), KiNoise2SparseConv(p.x, p.y));
  EXPECT_EQ(KiTurbulence1(p.x, 3), KiTurbulence1SparseConv(p.x, 3));
  ASSERT_EQ(set_method(0), 0u);
  EXPECT_EQ(KiNoise3(&p), KiNoise3Classic(&p));
  EXPECT_EQ(KiNoise1(p.x), KiNoise1Classic(p.x));
  EXPECT_EQ(KiTurbulence2(p.x, p.y, 4), KiTurbulence2Classic(p.x, p.y, 4));
  // An unknown method changes nothing.
  EXPECT_EQ(set_method(3), kBad);
  EXPECT_EQ(shadetest::get_control(KI_CTL_SHADING_NOISE_METHOD).value.enumeration, 0u);
  EXPECT_EQ(KiNoise3(&p), KiNoise3Classic(&p));
  // The slots are set through call-backs and cannot be read back.
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_NOISE3), nullptr);
  // The named functions are on the call-back table.
  EXPECT_EQ(KiCallBackGet(0x5049Fu), ki::as_func(KiNoise3));
  EXPECT_EQ(KiCallBackGet(0x50497u), ki::as_func(KiNoise1Perlin));
  EXPECT_EQ(KiCallBackGet(0x5048Cu), ki::as_func(KiTurbulence3SparseConv));
  EXPECT_EQ(KiCallBackGet(0x5049Du), ki::as_func(KiNoise1Classic));
  // The control's two functions themselves.
  EXPECT_EQ(ks_si_get_noise_method(), 0u);
  // These set the same per-thread choice as the control, as the dispatch through KiNoise3 shows.
  EXPECT_EQ(ks_si_set_noise_method(2), 0u);
  EXPECT_EQ(ks_si_get_noise_method(), 2u);
  EXPECT_EQ(KiNoise3(&p), KiNoise3SparseConv(&p));
  EXPECT_EQ(ks_si_set_noise_method(7), kBad);
  EXPECT_EQ(ks_si_get_noise_method(), 2u);
}

TEST_F(ShadingTest, AWorkerCopiedBeforeAChangeKeepsItsMethod) {
  ASSERT_EQ(kernel.start_status, 0u);
  const KtPoint p{0.3f, 1.7f, -2.2f};
  std::mutex m;
  std::condition_variable cv;
  bool copied = false, changed = false;
  float seen = -1;
  // The worker waits inside the helper thread, which leaves this thread free to change its own
  // method in the meantime.
  std::thread helper([&] {
    EXPECT_EQ(shadetest::on_worker([&] {
                {
                  std::unique_lock<std::mutex> l(m);
                  copied = true;
                  cv.notify_all();
                  // The predicate covers both a spurious wake-up and a change signalled before the
                  // wait began.
                  cv.wait(l, [&] { return changed; });
                }
                seen = KiNoise3(&p);
              }),
              0u);
  });
  {
    std::unique_lock<std::mutex> l(m);
    // The method may change only after the worker is running with its copy. Without this wait the
    // copy could already hold the classic method.
    cv.wait(l, [&] { return copied; });
  }
  EXPECT_EQ(set_method(0), 0u);
  {
    std::lock_guard<std::mutex> l(m);
    changed = true;
    cv.notify_all();
  }
  helper.join();
  // Join has finished the helper, so seen can be read without the lock. The worker still used
  // Perlin while this thread had moved to classic.
  EXPECT_EQ(seen, KiNoise3Perlin(&p));
  EXPECT_EQ(KiNoise3(&p), KiNoise3Classic(&p));
}

TEST_F(ShadingTest, CoordinatesOutsideTheLatticeRangeStayDefined) {
  ASSERT_EQ(kernel.start_status, 0u);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float big : {3e9f, -3e9f, 1e30f, -1e38f}) {
    const KtPoint p{big, 0.5f, 0.25f};
    // Huge floats are whole numbers: x sits on a lattice plane.
    const KtPoint q{static_cast<float>(std::fmod(static_cast<double>(big), 256.0) + (big < 0 ? 256 : 0)), 0.5f, 0.25f};
    // Floats of this size are multiples of 256, so q.x is 0 for the positive values and 256 for
    // the negative ones, which is the same lattice plane.
    EXPECT_EQ(KiNoise3Perlin(&p), KiNoise3Perlin(&q)) << big;
    EXPECT_TRUE(std::isfinite(KiNoise3Classic(&p))) << big;
    EXPECT_GE(KiNoise3SparseConv(&p), 0.0f) << big;
    // Ten doublings stay in the float range below 1e35.
    if (std::fabs(big) < 1e35f) {
      // -1e38 is left out because its second doubling already exceeds the float range.
      EXPECT_TRUE(std::isfinite(KiTurbulence3Perlin(&p, 10))) << big;
    }
  }
  for (float odd : {inf, -inf, nan}) {
    const KtPoint p{odd, odd, odd};
    // Whatever comes out, no lattice index left the tables (the sanitizer build checks).
    (void)KiNoise3Perlin(&p);
    (void)KiNoise3Classic(&p);
    (void)KiNoise3SparseConv(&p);
    (void)KiTurbulence3Classic(&p, 3);
    (void)KiNoise1Classic(odd);
    (void)KiNoise2SparseConv(odd, 1.0);
  }
}

}  // namespace
